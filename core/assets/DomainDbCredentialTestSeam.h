#pragma once
// For tests: the user database's opening key as where the loaded library's derivation is not
// known (DomainDbCredential.h).

namespace vesta {

// While set, DomainDbOpeningKey derives nothing and gives an empty key. Any thread.
void SetOpeningKeyUnknownForTesting(bool unknown);

}  // namespace vesta
