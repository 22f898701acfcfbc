#pragma once
// What a screen shown in a side drawer hears of its appearance; the drawer container calls it.
class HFXDrawerAppearance {
public:
    virtual ~HFXDrawerAppearance() = default;
    virtual void drawerWillAppear() {}
    virtual void drawerDidAppear() {}
    virtual void drawerWillDisappear() {}
    virtual void drawerDidDisappear() {}
};
