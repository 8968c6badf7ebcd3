/*
 * Builds the whole scene in the constructor of one global object and takes it down in its
 * destructor. A single body fixes the order, which separate globals in several files would not
 * guarantee. Objects whose storage is refused stay null, and the teardown accepts that.
 */
#include "scene.h"

#include <new>

#include "analyser.h"
#include "motion/shared_objects.h"

Flyer* plainFlyer = nullptr;
ThreeQuarterTurnFlyer* threeQuarterTurnFlyer = nullptr;
HalfTurnFlyer* halfTurnFlyer = nullptr;
QuarterTurnFlyer* quarterTurnFlyer = nullptr;

namespace {

template <typename T> void destroy(T*& object) {
    delete object;
    object = nullptr;
}

// One object whose construction and destruction fix the order of the whole scene.
struct SceneLifetime {
    SceneLifetime() {
        createSharedPath();
        createSharedOscillator();
        // nothrow covers only the history object itself. If its slots are refused, the object
        // still exists with length 0 and reports the range 0 to 0.
        meterHistory2 = new (std::nothrow) LevelHistory(2);
        meterHistory5 = new (std::nothrow) LevelHistory(5);
        meterHistory10 = new (std::nothrow) LevelHistory(10);
        meterHistory20 = new (std::nothrow) LevelHistory(20);
        plainFlyer = new (std::nothrow) Flyer;
        threeQuarterTurnFlyer = new (std::nothrow) ThreeQuarterTurnFlyer;
        halfTurnFlyer = new (std::nothrow) HalfTurnFlyer;
        quarterTurnFlyer = new (std::nothrow) QuarterTurnFlyer;
    }
    ~SceneLifetime() {
        destroy(quarterTurnFlyer);
        destroy(halfTurnFlyer);
        destroy(threeQuarterTurnFlyer);
        destroy(plainFlyer);
        destroy(meterHistory20);
        destroy(meterHistory10);
        destroy(meterHistory5);
        destroy(meterHistory2);
        // The shared objects go last, so they outlive the flyers that use them.
        destroySharedOscillator();
        destroySharedPath();
    }
    SceneLifetime(const SceneLifetime&) = delete;
    SceneLifetime& operator=(const SceneLifetime&) = delete;
};

// The global pointers are constant-initialised to null before this constructor runs, so nothing
// resets them afterwards.
const SceneLifetime sceneLifetime;

} // namespace
