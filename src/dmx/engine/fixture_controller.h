#pragma once
// Base of the controllers that drive one kind of fixture straight through the DMX engine (the
// laser controller). The engine is not owned: the reference reads as absent once it is gone,
// and subclasses skip their writes then.

#include "dmx/engine/dmx_engine.h"

#include <QPointer>

namespace velumbra {

class FixtureController {
public:
    virtual ~FixtureController() = default;

    DMXEngine* dmxEngine() const { return dmxEngine_.data(); }
    void setDmxEngine(DMXEngine* engine) { dmxEngine_ = engine; }

private:
    QPointer<DMXEngine> dmxEngine_;
};

}  // namespace velumbra
