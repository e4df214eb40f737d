#include "app/startup/Restart_p.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <QFile>
#include <vector>

extern char** environ;

namespace {

// The spawn's attributes and file actions, released on every way out.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool attributesMade = false;
    bool actionsMade = false;

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actionsMade) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesMade) {
            posix_spawnattr_destroy(&attributes);
        }
    }

    // A session of its own, every signal at its default, none blocked, and every descriptor
    // from 3 on closed in the child before the program runs.
    int prepare() {
        int error = posix_spawnattr_init(&attributes);
        if (error != 0) {
            return error;
        }
        attributesMade = true;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        error = posix_spawnattr_setsigdefault(&attributes, &all);
        if (error == 0) {
            error = posix_spawnattr_setsigmask(&attributes, &none);
        }
        if (error == 0) {
            error = posix_spawnattr_setflags(
                &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        }
        if (error != 0) {
            return error;
        }
        error = posix_spawn_file_actions_init(&actions);
        if (error != 0) {
            return error;
        }
        actionsMade = true;
        return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    }
};

}  // namespace

int startDetachedWithoutDescriptors(const QString& program, const QStringList& arguments) {
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    texts.push_back(path);
    for (const QString& argument : arguments) {
        texts.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (QByteArray& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    int error = setup.prepare();
    pid_t child = -1;
    if (error == 0) {
        error = posix_spawn(&child, path.constData(), &setup.actions, &setup.attributes,
                            argv.data(), environ);
    }
    // Not waited for when started: it is reaped by whoever adopts it when this process ends.
    return error;
}
