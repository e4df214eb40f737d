// The operation signals, in declaration order, that SessionSignals declares once for the runner,
// the user session and the facade; the readers the catalogue tests use to list a class's signals;
// and the sample arguments with which a test emits any of them and checks what arrived.
#pragma once

#include <gtest/gtest.h>

#include <QGenericArgument>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <cstdint>
#include <vector>

#include "common/Notification.h"
#include "core/runtime/ActiveNotify.h"
#include "tests/support/SignalRecorder.h"

namespace vesta::test {

using coffrel::test::OwnMethods;
using coffrel::test::SignalRecorder;

inline const QStringList& OperationSignals() {
    static const QStringList signatures = {
        "DomainCreated(uint32_t,QString)",
        "DomainCreateFailed(uint32_t,Notification)",
        "DomainUpdated(uint32_t,QString)",
        "DomainUpdateFailed(uint32_t,QString,Notification)",
        "CloseDomainSuccess(uint32_t,QString)",
        "CloseDomainFailed(uint32_t,QString,Notification)",
        "ArchiveDomainSuccess(uint32_t,QString)",
        "ArchiveDomainFailed(uint32_t,QString,Notification)",
        "UnarchiveDomainSuccess(uint32_t,QString)",
        "UnarchiveDomainFailed(uint32_t,QString,Notification)",
        "DeleteDomainSuccess(uint32_t,QString)",
        "DeleteDomainFailed(uint32_t,QString,Notification)",
        "AddUserToDomainSuccess(uint32_t,QString,QString)",
        "AddUserToDomainFailed(uint32_t,QString,QString,Notification)",
        "RemoveUserFromDomainSuccess(uint32_t,QString,QString)",
        "RemoveUserFromDomainFailed(uint32_t,QString,QString,Notification)",
        "InstanceCreated(uint32_t,QString)",
        "InstanceCreateFailed(uint32_t,QString,Notification)",
        "InstanceStarted(uint32_t,QString)",
        "InstanceStartFailed(uint32_t,QString,Notification)",
        "InstanceRecovered(uint32_t,QString,int)",
        "InstanceRecoverFailed(uint32_t,QString,Notification)",
        "InstanceDeleted(uint32_t,QString)",
        "InstanceDeleteFailed(uint32_t,QString,Notification)",
        "AddWhitelistToInstanceSuccess(uint32_t,QString,QString)",
        "AddWhitelistToInstanceFailed(uint32_t,QString,QString,Notification)",
        "RemoveWhitelistFromInstanceSuccess(uint32_t,QString,QString)",
        "RemoveWhitelistFromInstanceFailed(uint32_t,QString,QString,Notification)",
        "ImportFileToInstanceSuccess(uint32_t,QString,QString)",
        "ImportFileToInstanceFailed(uint32_t,QString,QString,Notification)",
        "ImportFileToInstanceProgress(uint32_t,QString,QString,uint64_t,uint64_t)",
        "ExportFileFromInstanceSuccess(uint32_t,QString,QString)",
        "ExportFileFromInstanceFailed(uint32_t,QString,QString,Notification)",
        "AuditRequestSuccess(uint32_t,QString,QString)",
        "AuditRequestFailed(uint32_t,QString,QString,Notification)",
        "AuditInstanceRequestSuccess(uint32_t,QString)",
        "AuditInstanceRequestFailed(uint32_t,QString,Notification)",
        "MessageRead(uint32_t,QString)",
        "MessageReadFailed(uint32_t,QString,Notification)",
        "AllMessagesRead(uint32_t)",
        "AllMessagesReadFailed(uint32_t,Notification)",
        "MessageDeleted(uint32_t,QString)",
        "MessageDeleteFailed(uint32_t,QString,Notification)",
    };
    return signatures;
}

// The signatures of `methods`, which must all be signals whose first parameter, when they have
// one, is the operation id.
inline QStringList Signatures(const std::vector<QMetaMethod>& methods) {
    QStringList signatures;
    for (const QMetaMethod& method : methods) {
        EXPECT_EQ(method.methodType(), QMetaMethod::Signal) << method.methodSignature().data();
        if (method.parameterCount() > 0) {
            EXPECT_EQ(method.parameterNames().value(0), "operation_id")
                << method.methodSignature().data();
        }
        signatures << QString::fromLatin1(method.methodSignature());
    }
    return signatures;
}

// The class's own methods (see Signatures).
inline QStringList OwnSignals(const QMetaObject& meta) {
    return Signatures(OwnMethods(meta));
}

// The methods that follow the three notices in `meta`, a class derived from ActiveNotify: those
// the class and its bases below ActiveNotify declare, in index order.
inline std::vector<QMetaMethod> MethodsPastNotices(const QMetaObject& meta) {
    EXPECT_TRUE(meta.inherits(&ActiveNotify::staticMetaObject)) << meta.className();
    std::vector<QMetaMethod> methods;
    for (int i = ActiveNotify::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
        methods.push_back(meta.method(i));
    }
    return methods;
}

// Their signatures (see Signatures).
inline QStringList SignalsPastNotices(const QMetaObject& meta) {
    return Signatures(MethodsPastNotices(meta));
}

// Arguments for one emission of a catalogue signal, each telling its signal and place: the
// operation id first, then per parameter a text, a negative int, a 64-bit count above 2^32 or a
// warning notice carrying its place as "extra".
inline QVariantList SampleArguments(const QMetaMethod& signal, uint32_t operation_id) {
    if (signal.parameterCount() == 0) {
        return {};  // a signal of no operation
    }
    QVariantList args{QVariant::fromValue<uint32_t>(operation_id)};
    for (int p = 1; p < signal.parameterCount(); ++p) {
        const int type = signal.parameterType(p);
        if (type == QMetaType::QString) {
            args << QVariant(
                QStringLiteral("%1-%2").arg(QString::fromLatin1(signal.name())).arg(p));
        } else if (type == QMetaType::Int) {
            args << QVariant(-7000 - p);
        } else if (type == qMetaTypeId<uint64_t>()) {
            args << QVariant::fromValue<uint64_t>((uint64_t{1} << 40) + p);
        } else {
            args << QVariant::fromValue(Notification(Notification::kOpenBaoServiceUrlEmpty,
                                                     Notification::kWarning, {{"extra", p}}));
        }
    }
    return args;
}

// Emits `signal` of `object` on the calling thread with `args` (at most five).
inline bool EmitWith(QObject* object, const QMetaMethod& signal, const QVariantList& args) {
    const QList<QByteArray> type_names = signal.parameterTypes();
    QGenericArgument generic[5];
    for (int p = 0; p < args.size() && p < 5; ++p) {
        generic[p] = QGenericArgument(type_names[p].constData(), args[p].constData());
    }
    return signal.invoke(object, Qt::DirectConnection, generic[0], generic[1], generic[2],
                         generic[3], generic[4]);
}

// What arrived equals what SampleArguments made (a notice by its code, type and "extra").
inline void ExpectSameArguments(const QVariantList& got, const QVariantList& sent) {
    ASSERT_EQ(got.size(), sent.size());
    for (int p = 0; p < got.size(); ++p) {
        if (got[p].metaType() == QMetaType::fromType<Notification>()) {
            const auto notice = got[p].value<Notification>();
            EXPECT_EQ(notice.Code(), Notification::kOpenBaoServiceUrlEmpty);
            EXPECT_EQ(notice.Type(), Notification::kWarning);
            EXPECT_EQ(notice.Params().value("extra").toInt(), p);
        } else {
            EXPECT_EQ(got[p], sent[p]) << "argument " << p;
        }
    }
}

// One emission per list of arguments sent, in the same order, each carrying what was sent with
// it and emitted on this thread.
inline void ExpectAsSentOnThisThread(const std::vector<SignalRecorder::Emission>& got,
                                     const std::vector<QVariantList>& sent) {
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].name.toStdString());
        ExpectSameArguments(got[i].args, sent[i]);
        EXPECT_EQ(got[i].thread, QThread::currentThread());
    }
}

}  // namespace vesta::test
