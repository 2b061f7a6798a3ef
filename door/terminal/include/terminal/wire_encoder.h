// The door's bytes on the wire, lean: what the door host would send is read
// as a terminal reads it, into a model of the screen it draws (each cell's
// character and attributes, the cursor, the attributes in force), and at
// the end of each call (a flush: the caller sees each) only the difference
// from what the caller's screen shows goes out, in close to the fewest
// bytes:
//   - the cells that change, row by row, each run reached by the shortest
//     move (CR, LF, BS, ESC [ ... A/B/C/D/H, or the cells on the way
//     written again), a row's end erased where that is shorter, a screen
//     drawn over the one before where that is shorter than its clear;
//   - the shortest SGR (reset and set, or only what differs) where a cell
//     needs another pen, and none before: the attributes in force show on
//     nothing until a cell is written, so they wait (the door's last bytes
//     send them, for whoever draws next);
//   - nothing for text the door draws and overwrites in the same flush.
// Only sequences an ANSI.SYS-era terminal knows are sent (H, A, B, C, D,
// J, K, m, s, u): callers' BBS terminals do not all know more.
//
// What the encoder cannot follow (a sequence it does not model, a size it
// does not know when the screen would wrap or scroll) goes out as it came,
// in its place and with the screen as the door's bytes left it before it,
// and the encoder forgets what it no longer knows, so the screen is always
// the one the door's own bytes draw.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "terminal/connection.h"
#include "terminal/output_translator.h"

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
    // are: the screen they draw, with the cursor where they leave it. The
    // attributes in force go out when a cell needs them, or with last (the
    // door's last bytes: the terminal goes back to whoever comes next).
    // With ansi off the caller's terminal takes no escape sequence: bytes
    // go out as they are, and the model is forgotten.
    std::string encode(std::string_view bytes, bool ansi, bool last = false);

    // The screen is not known any more (another program wrote to it).
    void forget();
    // Only the caller's screen is not known (the door wrote to it past the
    // encoder): the door's is kept, and what changes next is drawn whole.
    void lose_caller_screen();

    // The caller's screen has another size now (told later, or by another
    // source): what it shows is not known any more, as terminals reflow.
    // The door's screen is kept where it fits, for redraw.
    void resize(ScreenSize size);

    // The bytes that clear the caller's screen and draw the door's whole
    // screen on it again, as the door's bytes left it, with the cursor
    // where they left it; cells that would not fit are not drawn. Empty
    // where the encoder no longer knows the screen (taken over by bytes it
    // does not follow): there is nothing it could draw.
    std::string redraw();

private:
    struct State;  // the screen model and what is known of it
    std::unique_ptr<State> state_;
};

}  // namespace zm
