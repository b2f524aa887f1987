#pragma once
// One line (or several) for the screen, gathered whole and written with
// every control character of what it quotes (host data such as a series,
// another side's words) shown as a visible escape: its line breaks stay, a
// bare CR, ESC or BEL never reaches the terminal.
//
//     ScreenLine(std::cerr) << "fiscora: " << Label(...) << ": " << why << "\n";
#include <ostream>
#include <sstream>

namespace fiscora {

class ScreenLine {
public:
    explicit ScreenLine(std::ostream& to) : to_(to) {}
    ScreenLine(const ScreenLine&) = delete;
    ScreenLine& operator=(const ScreenLine&) = delete;
    ~ScreenLine();

    template <class T>
    ScreenLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    std::ostream& to_;
    std::ostringstream text_;
};

} // namespace fiscora
