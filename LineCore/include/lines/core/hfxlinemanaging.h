#pragma once
// What a line asks of the line manager: the line limit and the number of connected lines. The
// manager installs itself; until then a default answers (limit never reached, no lines).
class HFXLineManaging {
public:
    virtual ~HFXLineManaging() = default;
    virtual bool reachedMaxLinesInclSentRequests() const = 0;
    virtual int connectedLinesCount() const = 0;

    // The installed manager, or the default.
    static HFXLineManaging& current();
    // nullptr restores the default. Main thread.
    static void install(HFXLineManaging* manager);
};
