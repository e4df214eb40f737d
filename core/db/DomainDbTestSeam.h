#pragma once
// Test-only seam of DomainDb. The program never includes this header.
// Threading: as DomainDb's release, serialised with its opening by its lock.

namespace vesta::db {

class DomainDb;

// Closes the database as the destructor does, leaving the object to be opened again (or not).
void ReleaseDomainDbForTesting(DomainDb& domain_db);

}  // namespace vesta::db
