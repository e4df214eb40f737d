#pragma once
// A private home for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR point into a fresh temporary folder for the lifetime of the object, so that
// settings, data roots and sockets of the console never touch the real user's files and never
// leak from one test into the next. Child processes started meanwhile inherit the folders.
//
// Header-only, Qt Core only (usable from GoogleTest and Qt Quick Test programs alike).
// Threading: create and destroy it on the main thread while no other thread reads the
// environment. Restores the previous values (or their absence) on destruction.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <array>
#include <utility>

namespace coffrel::test {

class TestHome {
public:
    TestHome() {
        if (!m_dir.isValid()) {
            return;
        }
        const std::array<std::pair<const char*, QString>, 5> folders{{
            {"HOME", QStringLiteral("home")},
            {"XDG_DATA_HOME", QStringLiteral("home/.local/share")},
            {"XDG_CONFIG_HOME", QStringLiteral("home/.config")},
            {"XDG_CACHE_HOME", QStringLiteral("home/.cache")},
            {"XDG_RUNTIME_DIR", QStringLiteral("runtime")},
        }};
        bool ok = true;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const char* name = folders[i].first;
            m_saved[i] = {name, qEnvironmentVariableIsSet(name), qgetenv(name)};
            const QString path = m_dir.path() + QLatin1Char('/') + folders[i].second;
            ok = QDir().mkpath(path) && ok;
            qputenv(name, QFile::encodeName(path));
        }
        // Qt refuses a runtime folder that others may enter.
        ok = QFile::setPermissions(runtimeDir(),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
             ok;
        m_valid = ok;
    }

    ~TestHome() {
        for (const Saved& saved : m_saved) {
            if (!saved.name) {
                continue;
            }
            if (saved.wasSet) {
                qputenv(saved.name, saved.value);
            } else {
                qunsetenv(saved.name);
            }
        }
    }

    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // False when a folder could not be made; the environment may then be half set.
    bool isValid() const { return m_valid; }

    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    QString cacheHome() const { return home() + QStringLiteral("/.cache"); }
    QString runtimeDir() const { return root() + QStringLiteral("/runtime"); }

    // The console's base data directory under this home (XDG_DATA_HOME/quorvel/coffrel-client).
    QString appBaseDataDir() const {
        return dataHome() + QStringLiteral("/quorvel/coffrel-client");
    }

private:
    struct Saved {
        const char* name = nullptr;
        bool wasSet = false;
        QByteArray value;
    };
    QTemporaryDir m_dir;
    std::array<Saved, 5> m_saved{};
    bool m_valid = false;
};

}  // namespace coffrel::test
