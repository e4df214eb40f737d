#pragma once
// The kinds of local reads a user session offers, by what they return: what a caller names when
// it asks whether a read may now return something else than when it last read (UserAssets::
// ReadStamp). The tables behind each kind are the session's own business (UserAssetsReads.cpp).

namespace vesta {

enum class ReadKind {
    Domains,        // ListDomains
    DomainSummary,  // DetailDomainInfo, but for the creator's names the single sign-on gives
    VisibleUser,    // DetailVisibleUserInfo
    Instances,      // ListInstances, DetailInstance
    Audits,         // ListAudits
    Messages,       // ListMessages
};

}  // namespace vesta
