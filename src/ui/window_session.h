#pragma once

#include <string>

namespace velkar::ui {

// What the window keeps of its last commands besides the store and the
// reading: the log loaded last, which exports and screenshots are named
// after, and the folder screenshots go to.
struct WindowSession {
    std::string InputPath;
    std::string ImageDir;
};

}  // namespace velkar::ui
