#pragma once

#include <QString>

// What the server-communication classes need of a session: the access token for the request
// header and a small persistent key/value store (sync times).
// Ownership: never deleted through this interface (its destructor is protected and not virtual);
// owners delete the concrete type. Threading: used on its owner's thread (the engine thread).
// Errors: none reported; a failed read looks like an absent key (empty text), a failed write
// keeps the old value.
class UserConfigInterface {
public:
    virtual QString GetUserAccessToken() = 0;
    virtual void SetUserConfig(const QString& key, const QString& value) = 0;
    // Empty when absent.
    virtual QString GetUserConfig(const QString& key) = 0;

protected:
    UserConfigInterface() = default;
    UserConfigInterface(const UserConfigInterface&) = default;
    UserConfigInterface& operator=(const UserConfigInterface&) = default;
    ~UserConfigInterface() = default;
};
