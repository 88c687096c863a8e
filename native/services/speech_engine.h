#pragma once

#include <QObject>
#include <QString>

#include <optional>

// A voice that speaks one text at a time. Every signal is sent on the main thread and names the
// utterance it belongs to, so a late signal of an utterance that was stopped or replaced can be
// told apart from the current one.
class SpeechEngine : public QObject
{
    Q_OBJECT

public:
    using Utterance = quint64;

    using QObject::QObject;

    // Starts speaking `text` at `rate` times the voice's normal speed, silencing whatever was
    // being spoken. Answers the utterance its signals will name, or nothing when no voice can
    // speak at all.
    virtual std::optional<Utterance> speak(const QString &text, double rate) = 0;
    // Silences the current utterance at once. No signal of it is expected afterwards; one that
    // was already on its way may still arrive.
    virtual void stop() = 0;
    // Silences the current utterance and lets the voice go: nothing is asked of it afterwards,
    // and a voice that no longer answers holds up no one.
    virtual void abandon() { stop(); }

signals:
    void started(SpeechEngine::Utterance utterance);
    // The word that begins `charIndex` UTF-16 code units into the text is about to be heard.
    void boundary(SpeechEngine::Utterance utterance, int charIndex);
    void finished(SpeechEngine::Utterance utterance);
    // Speech was silenced by something other than `stop`, such as another program.
    void cancelled(SpeechEngine::Utterance utterance);
    // No voice can speak the utterance: nothing more of it comes.
    void failed(SpeechEngine::Utterance utterance);

protected:
    // A number no other utterance of this process has had, whichever engine spoke it.
    static Utterance nextUtterance();
};
