#pragma once
// What the talk screen and the spoken feedback read of the line manager, each call afresh: the
// groups followed by the connected lines, and the lines that wait for an answer to their
// authorization request. The app passes an adapter over the line manager; tests a plain list.
#include <lines/core/hfxline.h>

#include <QList>

#include <functional>
#include <memory>

class HFXTalkLineSource {
public:
    using Lines = QList<std::shared_ptr<HFXLine>>;
    virtual ~HFXTalkLineSource() = default;
    virtual Lines connectedLinesWithGroups() const = 0;
    virtual Lines requestingLines() const = 0;
    // The line limit of the device class (6 phone, 12 tablet).
    virtual int maxLinesOnScreen() const = 0;
};

// A source made of two functions (an adapter without a class of its own).
class HFXTalkLineFunctions : public HFXTalkLineSource {
public:
    std::function<Lines()> connected;
    std::function<Lines()> requesting;
    int limit = 12;

    Lines connectedLinesWithGroups() const override { return connected ? connected() : Lines{}; }
    Lines requestingLines() const override { return requesting ? requesting() : Lines{}; }
    int maxLinesOnScreen() const override { return limit; }
};

// The short sounds of state changes: a tone played by the app, or the window's attention request.
// The player can be replaced (tests record the ids); the default asks for the window's attention.
class HFXSystemSound {
public:
    static void play(int soundId);
    static void setPlayer(std::function<void(int)> player);
};
