// The door's bytes on the wire, lean: what the door host would send is read
// as a terminal reads it, against a model of the caller's screen (each
// cell's character and attributes, the cursor, the attributes in force),
// and only what changes the screen goes out, each change in its shortest
// form:
//   - no SGR sequence that sets what is already set, and the shortest one
//     (reset and set, or only what differs) that gets there;
//   - the shortest cursor move (CR, LF, BS, the cells' own characters
//     rewritten where they are known, or ESC [ ... A/B/C/D/H), and none
//     where the next character would land there anyway;
//   - no character written over a cell that shows it already.
// Only sequences an ANSI.SYS-era terminal knows are sent (H, A, B, C, D,
// J, K, m, s, u): callers' BBS terminals do not all know more.
//
// What the encoder cannot follow (a sequence it does not model, a size it
// does not know when the screen would wrap or scroll) it sends as it came
// and forgets what it no longer knows, so the screen is always the one the
// door's own bytes draw.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "door/connection.h"
#include "door/output_translator.h"

namespace zm {

class WireEncoder {
public:
    // charset: how the bytes carry characters (UTF-8 sequences or one code
    // page 437 byte each); size: the caller's screen, zeros when not known.
    explicit WireEncoder(Charset charset, ScreenSize size = {});
    ~WireEncoder();
    WireEncoder(WireEncoder&&) noexcept;
    WireEncoder& operator=(WireEncoder&&) noexcept;

    // The bytes to send for bytes, which the door would have sent as they
    // are. With ansi off the caller's terminal takes no escape sequence:
    // bytes go out as they are, and the model is forgotten.
    std::string encode(std::string_view bytes, bool ansi);

    // The screen is not known any more (another program wrote to it).
    void forget();

    // The caller's screen has another size now (told later, or by another
    // source): what it shows is not known any more, as terminals reflow.
    void resize(ScreenSize size);

private:
    struct State;  // the screen model and what is known of it
    std::unique_ptr<State> state_;
};

}  // namespace zm
