#pragma once

#include <QString>

namespace vesta {

// The eight texts of one signed-in session. The SDK facade owns the master copy; every long-lived
// session object keeps its own copy, taken at construction (a snapshot: later changes to the
// master, such as a new access token, do not reach it). Plain value; copies cross threads freely.
struct Context {
    QString server_url;            // base URL of the application server
    QString meta_db_path;          // file path of the meta database
    QString domain_db_path;        // file path of the user's domain database
    QString user_id;               // the user's id at the single-sign-on service
    QString user_name;             // the user's name
    QString access_token;          // access token of the single-sign-on session
    QString domain_db_credential;  // cipher key of the domain database
    QString refresh_token;         // refresh token of the single-sign-on session
};

}  // namespace vesta
