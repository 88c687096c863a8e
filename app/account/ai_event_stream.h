#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app::ai {

// The streamed AI text answer: events of "data: {…}" lines, each event ended by LF LF, in
// chunks cut anywhere (inside a UTF-8 sequence or between the two LFs). Only the unfinished
// rest of the stream is kept, and the collected answer plus that rest is bounded, so a stream
// that never ends an event cannot grow without limit.
class AiEventStream
{
public:
    // Longest collected answer plus unfinished rest, in UTF-16 code units.
    static constexpr std::size_t kMaxChars = 4'194'304;
    // Deeper JSON is refused rather than followed.
    static constexpr int kMaxDepth = 256;

    enum class Failure {
        None,
        // Not UTF-8: a malformed, overlong, surrogate or cut-off sequence.
        MalformedText,
        // A data line that is not JSON.
        MalformedEvent,
        TooLong,
    };

    // Takes the next chunk of the body. After a failure every chunk is ignored.
    Failure feed(std::string_view chunk);
    // The body has ended: a sequence cut off at the end is malformed text.
    Failure finish();

    Failure failure() const { return failure_; }
    // The collected delta texts, UTF-8.
    const std::string &text() const { return text_; }
    // The JSON text of the last done event, when one arrived.
    const std::optional<std::string> &done() const { return done_; }

private:
    void decode(std::string_view chunk);
    void takeEvents();
    void handleEvent(std::string_view event);
    void handleData(std::string_view json);

    Failure failure_ = Failure::None;
    std::string pending_;
    // UTF-16 code units of `pending_`.
    std::size_t pendingChars_ = 0;
    // Where the search for LF LF resumes in `pending_`.
    std::size_t searchFrom_ = 0;
    // The unfinished UTF-8 sequence at the end of the last chunk.
    std::string partial_;
    std::string text_;
    std::size_t textChars_ = 0;
    std::optional<std::string> done_;
};

} // namespace app::ai
