#pragma once
// The gallery's signed-in console over real data: the real console bridge over the real core,
// against single-sign-on, secrets and service stand-ins seeded with the demo's first state
// (tests/standins/demo-seed.json, applied by demo_seed.py as the demo launcher applies it), with
// the demo user signed in directly through the bridge with a token the single sign-on issued.
//
// Scenes of the list marked "seeded" are loaded in a context where "VestaBridge" is this bridge
// and "SeededDemo" (SeededDemo below) describes the seed, so that a scene can pick its records by
// name and say which seeded texts it shows.
//
// Threading: GUI thread. Ownership: everything is made at the first call and lives until the
// application object ends (a post routine closes the session and stops the stand-ins).

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace coffrel::test::gallery {

// What scenes read of the seed: "seed" is demo-seed.json as applied, "user" the signed-in demo
// user as the console's sign-in hands it on (userName, authUserId, displayName, token).
class SeededDemo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap seed READ seed CONSTANT)
    Q_PROPERTY(QVariantMap user READ user CONSTANT)

public:
    SeededDemo(QVariantMap seed, QVariantMap user, QObject* parent = nullptr);

    QVariantMap seed() const { return seed_; }
    QVariantMap user() const { return user_; }

private:
    QVariantMap seed_;
    QVariantMap user_;
};

struct SeededSession {
    QObject* bridge = nullptr;  // the VestaBridge
    SeededDemo* demo = nullptr;
};

// Starts the stand-ins, applies the seed, signs the demo user in and waits for the first
// synchronisation, once per process; later calls return the same objects. On failure both
// pointers are null and `error` says why (the failure is kept: later calls fail the same way).
SeededSession seededSession(QString* error);

}  // namespace coffrel::test::gallery
