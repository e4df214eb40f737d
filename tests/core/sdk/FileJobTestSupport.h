#pragma once
// Shared pieces of the file worker tests: a recorder of a manager's signals in arrival order and
// small file helpers (the core log is captured by tests/support/CapturedLog.h). Everything runs
// on the main thread, which owns the managers.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestFiles.h"

namespace vesta::test {

struct JobEvent {
    enum Kind { kStart, kProgress, kMessage, kError, kFinish, kCanceled };
    Kind kind;
    std::uint32_t handle = 0;  // none for kError (ErrorOccurred carries no number)
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
    Notification notice = Notification();
    bool on_main_thread = true;
};

// Records every job signal of one manager, and ErrorOccurred, as it arrives.
class JobRecorder : public QObject {
public:
    // Manager: CryptoManager or FileCopyManager.
    template <typename Manager>
    explicit JobRecorder(Manager* manager) {
        connect(manager, &Manager::Start, this, [this](std::uint32_t h) {
            Add({JobEvent::kStart, h});
        });
        connect(manager, &Manager::Progress, this,
                [this](std::uint32_t h, std::uint64_t p, std::uint64_t t) {
                    Add({JobEvent::kProgress, h, p, t});
                });
        connect(manager, &Manager::Message, this, [this](std::uint32_t h, const Notification& n) {
            Add({JobEvent::kMessage, h, 0, 0, n});
        });
        connect(manager, &ActiveNotify::ErrorOccurred, this, [this](const Notification& n) {
            Add({JobEvent::kError, 0, 0, 0, n});
        });
        connect(manager, &Manager::Finish, this, [this](std::uint32_t h) {
            Add({JobEvent::kFinish, h});
        });
        connect(manager, &Manager::Canceled, this, [this](std::uint32_t h) {
            Add({JobEvent::kCanceled, h});
        });
    }

    const std::vector<JobEvent>& Events() const { return events_; }

    int Terminals(std::uint32_t handle) const {
        int n = 0;
        for (const JobEvent& e : events_) {
            n += (e.kind == JobEvent::kFinish || e.kind == JobEvent::kCanceled) &&
                 e.handle == handle;
        }
        return n;
    }

    // Waits for the job's terminal signal, then lets late signals arrive so that they show.
    bool WaitEnd(std::uint32_t handle, int timeout_ms = 120000) {
        const bool ended =
            coffrel::test::WaitFor([&] { return Terminals(handle) > 0; }, timeout_ms);
        coffrel::test::Settle();
        return ended;
    }

    // Waits for the job's first progress report (a job that reports one is running).
    bool WaitProgress(std::uint32_t handle, int timeout_ms = 60000) const {
        return coffrel::test::WaitFor(
            [&] {
                return std::any_of(events_.begin(), events_.end(), [&](const JobEvent& e) {
                    return e.kind == JobEvent::kProgress && e.handle == handle;
                });
            },
            timeout_ms);
    }

    // The whole stream as words, one run of Progress counted as one "Progress".
    QStringList Words() const {
        static const char* const kNames[] = {"Start", "Progress", "Message",
                                             "Error", "Finish",   "Canceled"};
        QStringList words;
        for (const JobEvent& e : events_) {
            const QString word = QString::fromLatin1(kNames[e.kind]);
            if (e.kind == JobEvent::kProgress && !words.isEmpty() && words.last() == word) {
                continue;
            }
            words << word;
        }
        return words;
    }

    std::vector<JobEvent> Of(JobEvent::Kind kind) const {
        std::vector<JobEvent> out;
        for (const JobEvent& e : events_) {
            if (e.kind == kind) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Progress counts: total fixed, processed never falling; the last reaches the total.
    void ExpectMonotonicProgress(std::uint64_t total) const {
        std::uint64_t last = 0;
        const std::vector<JobEvent> progress = Of(JobEvent::kProgress);
        ASSERT_FALSE(progress.empty());
        for (const JobEvent& e : progress) {
            EXPECT_EQ(e.total, total);
            EXPECT_GE(e.processed, last);
            last = e.processed;
        }
        EXPECT_EQ(last, total);
    }

private:
    void Add(JobEvent e) {
        e.on_main_thread = QThread::currentThread() == thread();
        events_.push_back(std::move(e));
    }

    std::vector<JobEvent> events_;
};

// The signals a class declares itself (not those of its bases), as Qt spells their signatures,
// in declaration order.
inline QStringList OwnSignals(const QMetaObject& meta) {
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal) {
            names << QString::fromLatin1(method.methodSignature());
        }
    }
    return names;
}

// The five job signals of both managers, in their order.
inline QStringList JobManagerSignals() {
    return {QStringLiteral("Start(uint32_t)"), QStringLiteral("Message(uint32_t,Notification)"),
            QStringLiteral("Progress(uint32_t,uint64_t,uint64_t)"),
            QStringLiteral("Finish(uint32_t)"), QStringLiteral("Canceled(uint32_t)")};
}

// Reproducible bytes.
inline QByteArray Pattern(qsizetype size, std::uint32_t seed = 1) {
    QByteArray out(size, Qt::Uninitialized);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(coffrel::test::WriteFile(path, bytes)) << path.toStdString();
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The entries of a folder, sorted (temporary files would show here).
inline QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace vesta::test
