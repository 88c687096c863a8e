// An AI answer of about 200 KB with 500 formulas: its tree and markup, then drawing it in the
// conversation band (the real web view, offscreen) until the page reports it drawn. Then an
// answer of 20,000 formulas in one list, all in one block of the answer, drawn until it shows,
// and how long a key waits for the page while that answer's formulas are still being rendered.
// Last, a plain answer at the stream's bound, drawn until it shows, the same while keys are
// sent, and a table of 20,000 rows.
#include "ai/ai_band_message.h"
#include "ai/ai_conversation_band.h"
#include "ai/ai_response_tree.h"
#include "view_samples.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr int kFormulas = 500;
constexpr qsizetype kAnswerBytes = 200'000;
constexpr int kListFormulas = 20'000;
// The most characters an answer's stream takes.
constexpr qsizetype kPlainChars = 4'194'304;
constexpr int kKeys = 20;
constexpr int kTableRows = 20'000;

// Prose, inline and display math, lists and code, in the proportions of a long answer.
QString longAnswer()
{
    QString answer = QStringLiteral("# A long answer\n\n");
    for (int i = 0; i < kFormulas; ++i) {
        if (i % 10 == 9) {
            answer +=
                QStringLiteral("$$\n\\sum_{k=1}^{%1} \\frac{k^2}{%1 + k} = S_{%1}\n$$\n\n").arg(i);
            continue;
        }
        answer += QStringLiteral("Step %1 uses the value $x_{%1}^2 + \\frac{a_{%1}}{b}$ from the "
                                 "previous step, **carefully** and with `code_%1()` in mind; "
                                 "the *reasoning* follows from the definitions given above.\n\n")
                      .arg(i);
        if (i % 25 == 0)
            answer +=
                QStringLiteral("- first point\n- second point\n\n```\nvalue = %1\n```\n\n").arg(i);
    }
    const QString filler = QStringLiteral("Plain prose that explains the result further. ");
    while (answer.toUtf8().size() < kAnswerBytes)
        answer += filler;
    return answer;
}

// One list item per formula: the whole answer is one block.
QString formulaList()
{
    QString answer = QStringLiteral("The terms:\n\n");
    for (int i = 0; i < kListFormulas; ++i)
        answer += QStringLiteral("- $x_{%1}^2 + \\frac{%1}{k}$\n").arg(i);
    return answer;
}

// Prose only, in paragraphs of a few sentences, up to the stream's bound.
QString plainAnswer()
{
    const QString sentence =
        QStringLiteral("The argument of this paragraph rests on the definitions given above. ");
    QString answer;
    answer.reserve(kPlainChars);
    for (int paragraph = 0; answer.size() + 6 * sentence.size() + 2 <= kPlainChars; ++paragraph)
        answer += sentence.repeated(1 + paragraph % 6) + QStringLiteral("\n\n");
    return answer;
}

// A table of three columns, one formula in each row.
QString longTable()
{
    QString answer = QStringLiteral("| n | term | note |\n|---:|:---:|---|\n");
    for (int i = 0; i < kTableRows; ++i)
        answer += QStringLiteral("| %1 | $x_{%1}^2$ | row %1 of the table |\n").arg(i);
    return answer;
}

ai::AiBandMessage modelMessage(int index, const QString &text)
{
    ai::AiBandMessage message;
    message.role = ai::AiBandMessage::Role::Model;
    message.index = index;
    message.text = text;
    return message;
}

ai::AiBandMessage answerMessage(int index)
{
    static const QString text = longAnswer();
    return modelMessage(index, text);
}

ai::AiBandMessage listMessage(int index)
{
    static const QString text = formulaList();
    return modelMessage(index, text);
}

ai::AiBandMessage tableMessage(int index)
{
    static const QString text = longTable();
    return modelMessage(index, text);
}

ai::AiBandMessage plainMessage(int index)
{
    static const QString text = plainAnswer();
    return modelMessage(index, text);
}

void treeAndHtml(benchmark::State &state)
{
    const ai::AiBandMessage message = answerMessage(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ai::aiBandMessageMarkup(message));
    state.SetBytesProcessed(int64_t(state.iterations()) * message.text.toUtf8().size());
}

void listTreeAndHtml(benchmark::State &state)
{
    const ai::AiBandMessage message = listMessage(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ai::aiBandMessageMarkup(message));
}

void plainTreeAndHtml(benchmark::State &state)
{
    const ai::AiBandMessage message = plainMessage(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ai::aiBandMessageMarkup(message));
}

using Report = void (ai::AiConversationBand::*)(int);

// A response of nothing but openers that never close, and of backticks that never match.
void hostileTree(benchmark::State &state)
{
    const QString openers = QStringLiteral("\\( $$ ``` ").repeated(20'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(ai::parseAiResponse(openers));
    state.SetBytesProcessed(int64_t(state.iterations()) * openers.size());
}

// Runs the event loop until the band reports the message with this index.
bool waitFor(ai::AiConversationBand &band, Report report, int index)
{
    QEventLoop loop;
    bool reached = false;
    QObject::connect(&band, report, &loop, [&](int drawn) {
        if (drawn == index) {
            reached = true;
            loop.quit();
        }
    });
    QTimer::singleShot(300'000, &loop, &QEventLoop::quit);
    loop.exec();
    return reached;
}

using Answer = ai::AiBandMessage (*)(int);

// Until the answer shows with the formulas in view, or until every formula is rendered.
void draw(benchmark::State &state, ai::AiConversationBand &band, Report report, Answer answer)
{
    static int index = 0;
    for (auto _ : state) {
        // The previous answer goes first, and a small message proves it is gone, so that only
        // the new answer is timed.
        band.clearMessages();
        band.addMessage({ai::AiBandMessage::Role::User, QStringLiteral("Next"), ++index});
        if (!waitFor(band, &ai::AiConversationBand::messageDrawn, index)) {
            state.SkipWithError("The band never cleared");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        band.addMessage(answer(++index));
        if (!waitFor(band, report, index)) {
            state.SkipWithError("The band never reported the answer");
            return;
        }
        state.SetIterationTime(bench::millisecondsOf(timer) / 1e3);
    }
}

// Runs a script on the band's page and gives its result as an integer (-1 if none came).
int evaluate(ai::AiConversationBand &band, const QString &script)
{
    QEventLoop loop;
    int result = -1;
    band.view()->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value.isValid() ? value.toInt() : -1;
        loop.quit();
    });
    QTimer::singleShot(300'000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

// Draws the 20,000-formula answer, then sends keys through the window while its formulas are
// still being rendered: each key's time runs from its sending until the page has handled it.
// Reports the longest wait; keys sent after the answer completed are not counted.
void keysWhileCompleting(benchmark::State &state, ai::AiConversationBand &band, Answer answer)
{
    static int index = 1'000'000;
    QWindow *window = band.windowHandle();
    for (auto _ : state) {
        band.clearMessages();
        band.addMessage(answer(++index));
        if (!waitFor(band, &ai::AiConversationBand::messageDrawn, index)) {
            state.SkipWithError("The band never drew the answer");
            return;
        }
        bool complete = false;
        const QMetaObject::Connection completion =
            QObject::connect(&band, &ai::AiConversationBand::messageCompleted, &band,
                             [&complete](int done) { complete |= done == index; });
        evaluate(band, QStringLiteral("window.keys = 0; document.addEventListener('keydown', "
                                      "() => { window.keys++; }); 0"));
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(band.width() / 2, 20));
        double longest = 0;
        for (int key = 1; key <= kKeys && !complete; ++key) {
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(window, Qt::Key_A);
            int handled = 0;
            while (handled >= 0 && handled < key)
                handled = evaluate(band, QStringLiteral("window.keys"));
            if (handled < 0) {
                QObject::disconnect(completion);
                state.SkipWithError("The page stopped answering");
                return;
            }
            if (!complete)
                longest = std::max(longest, bench::millisecondsOf(timer));
        }
        QObject::disconnect(completion);
        state.SetIterationTime(longest / 1e3);
    }
}

} // namespace

int main(int argc, char **argv)
{
    bench::useOffscreenWebView();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    ai::AiConversationBand band;
    band.resize(720, 900);
    band.show();
    // A first, small message brings the page up; only the answers after it are timed.
    band.addMessage(ai::AiBandMessage{ai::AiBandMessage::Role::User, QStringLiteral("Hi"), 0});
    if (!waitFor(band, &ai::AiConversationBand::messageDrawn, 0))
        return 1;
    benchmark::RegisterBenchmark("AiAnswer/tree_and_html/200KB_500_formulas", treeAndHtml)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AiAnswer/tree_and_html/20000_formulas_in_one_list",
                                 listTreeAndHtml)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AiAnswer/tree_and_html/4MB_plain", plainTreeAndHtml)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AiAnswer/tree/200KB_unclosed_openers", hostileTree)
        ->Unit(benchmark::kMillisecond);
    for (const auto &[name, report] :
         {std::pair{"AiAnswer/draw/200KB_500_formulas", &ai::AiConversationBand::messageDrawn},
          std::pair{"AiAnswer/draw_every_formula/200KB_500_formulas",
                    &ai::AiConversationBand::messageCompleted}}) {
        benchmark::RegisterBenchmark(name,
                                     [&band, report = report](benchmark::State &state) {
                                         draw(state, band, report, answerMessage);
                                     })
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The long answers take seconds each: two runs of each.
    const std::pair<const char *, std::function<void(benchmark::State &)>> longAnswers[] = {
        {"AiAnswer/draw/20000_formulas_in_one_list",
         [&band](benchmark::State &state) {
             draw(state, band, &ai::AiConversationBand::messageDrawn, listMessage);
         }},
        {"AiAnswer/longest_key_wait_while_completing/20000_formulas",
         [&band](benchmark::State &state) { keysWhileCompleting(state, band, listMessage); }},
        {"AiAnswer/draw/4MB_plain",
         [&band](benchmark::State &state) {
             draw(state, band, &ai::AiConversationBand::messageDrawn, plainMessage);
         }},
        {"AiAnswer/longest_key_wait_while_completing/4MB_plain",
         [&band](benchmark::State &state) { keysWhileCompleting(state, band, plainMessage); }},
        {"AiAnswer/draw/table_of_20000_rows",
         [&band](benchmark::State &state) {
             draw(state, band, &ai::AiConversationBand::messageDrawn, tableMessage);
         }},
    };
    for (const auto &[name, run] : longAnswers)
        benchmark::RegisterBenchmark(name, run)->Iterations(2)->UseManualTime()->Unit(
            benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
