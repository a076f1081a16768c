#pragma once
// Why an entry point answered without a result. The user is told in the
// entry point's own words (the message box texts "XmlToMyStruct - 2 - False"
// and the like), in whatever window the call allows; the host gets the same
// words with the details behind them (which pin, which key, which value),
// which the C boundary hands on through ImageFilter_LastError.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "settings/utf8.h"
#include "ui/ui.h"

namespace FilterSpace {

// The words XmlToMyStruct shows for a pin it cannot use,
// "XmlToMyStruct - <pin> - True" when creating settings, "... - False" when
// running: pin 0 the input pin, 1 no output pin, 2 the output pin.
inline std::u16string UnusablePinMessage(std::int32_t pin_number, bool creating) {
    std::u16string text = u"XmlToMyStruct - ";
    text += static_cast<char16_t>(u'0' + pin_number);
    text += creating ? u" - True" : u" - False";
    return text;
}

class Refusal {
  public:
    explicit Refusal(ui::MessageWindow window = ui::MessageWindow::Any) : window_(window) {}

    // Shows `message` to the user and keeps "<message>: <detail>" for the host.
    void Refuse(std::u16string_view message, std::string_view detail) {
        ui::ShowMessage(message, window_);
        reason_ = ToUtf8(message);
        reason_ += ": ";
        reason_ += detail;
    }
    // Keeps `detail` for the host and shows the user nothing.
    void RefuseSilently(std::string detail) { reason_ = std::move(detail); }

    ui::MessageWindow Window() const { return window_; }
    // "" until a refusal.
    const std::string& Reason() const { return reason_; }

  private:
    ui::MessageWindow window_;
    std::string reason_;
};

}  // namespace FilterSpace
