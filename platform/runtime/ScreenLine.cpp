#include "platform/runtime/ScreenLine.h"

#include "platform/runtime/ForeignText.h"

namespace fiscora {

ScreenLine::~ScreenLine() {
    try {
        to_ << ShownControls(text_.str(), true);
        to_.flush();
    } catch (...) {
        // A screen that cannot be written to says nothing more.
    }
}

} // namespace fiscora
