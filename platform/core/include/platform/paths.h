#pragma once
// Folders of the app: under $HARPFOX_HOME when set, else the XDG folders. Created on demand (0700).
#include <QString>

namespace hfx {

class Paths {
public:
    static QString configDir();
    static QString dataDir();
    static QString documentsDir();
};

} // namespace hfx
