#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The SSML document, in UTF-8, that speaks `text` with a mark before each word. Each mark's name
// is the word's start in UTF-16 code units, so a voice that reports marks reports offsets into
// the text as given. Characters XML cannot carry are spoken as spaces.
QByteArray speechMarkup(const QString &text);

// The offset a mark of `speechMarkup` names, or nothing for any other mark.
std::optional<int> markOffset(QByteArrayView name);

// Voice speeds in words per minute of a speech module: its slowest, its normal and its fastest.
struct VoiceRateScale
{
    float minimum;
    float normal;
    float maximum;
};

// The rate scale of the speech daemon's espeak-ng module, as it ships.
inline constexpr VoiceRateScale kSpeechDispatcherEspeakScale{80.0F, 170.0F, 449.0F};

// The speech daemon's rate (-100 … +100) for `multiple` times the voice's normal speed. The
// module maps -100 … 0 linearly onto its slowest … normal speed and 0 … +100 onto normal …
// fastest; speeds beyond the module's range are clamped to it.
int speechDispatcherRate(double multiple, VoiceRateScale scale = kSpeechDispatcherEspeakScale);
