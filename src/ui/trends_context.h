#pragma once

#include <QString>
#include <functional>

#include "decode/record_store.h"
#include "ui/window_session.h"
#include "view/locale_format.h"

namespace velkar::ui {

// What the Trends window needs of the program: the store it observes, the
// window's session (exports are named after its log), the locale its texts
// follow, the folder of conf.ini and limits.ini, and a way to show a record
// in the main window.
struct TrendsContext {
    const RecordStore& Store;
    const WindowSession& Session;
    const LocaleFormat& Locale;
    QString ProgramDir;
    std::function<void(int position)> ShowRecord;
};

}  // namespace velkar::ui
