#pragma once
// Where the console keeps its files: the base data directory shared by both server
// environments and the server selection file in it. The data root of each environment is the
// server profile's (ServerProfile.h), below the base data directory.
//
// On Linux the base data directory is $XDG_DATA_HOME/quorvel/coffrel-client (the standard
// per-user application-local data location once start-up has set the names below).
// Threading: the free functions may be called from any thread; they only read the environment
// and settings files. Paths use "/" as separator.

#include <QString>

// Names start-up gives the application; they fix the standard per-user locations.
inline constexpr char kOrganizationName[] = "quorvel";
inline constexpr char kApplicationName[] = "coffrel-client";

// Name of the per-server settings file inside the data root.
inline constexpr char kServerSettingsFileName[] = "settings.ini";

// $XDG_DATA_HOME/quorvel/coffrel-client when XDG_DATA_HOME is set and not empty, else the
// standard application-local data location; empty when there is none.
QString appBaseDataDir();

// <appBaseDataDir()>/server.ini: the server selection file (key "server/profile").
QString serverIniPath();

// The cache directory of `root` before PathManager exists: "paths/cacheDir" of
// <root>/settings.ini, trimmed and cleaned, when not empty; else <root>/cache ("cache" for an
// empty root). Whether the folder exists is not tested.
QString resolveCacheDir(const QString& root);

// Removes the folders "QML" and then "QtWebEngine" that earlier versions left in the standard
// roaming data location, unless that location is empty or is `root` itself.
void removeLegacyAppDataDirs(const QString& root);
