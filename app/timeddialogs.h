// Dialogs that count the time the user spends in the boxes they show, so that a run's time is
// the time spent working: a question or error box left open is not counted.
#pragma once

#include <QElapsedTimer>
#include <type_traits>

#include "desktop/dialogs.h"

namespace app {

// Forwards every call to the inner dialogs and, for each call that blocks for an answer, adds the
// time it took to waited_. The two non-blocking calls, the report calls and openUrl pass straight
// through and add nothing.
class TimedDialogs : public desktop::Dialogs {
  public:
    // Only a reference is kept, so the inner dialogs must outlive this object.
    explicit TimedDialogs(desktop::Dialogs& inner) : inner_(inner) {}
    // Milliseconds spent waiting for the user in boxes so far.
    qint64 waitedMs() const { return waited_; }

    desktop::Answer message(const QString& caption, const QString& text, desktop::Buttons buttons,
                            desktop::Icon icon) override {
        return timed([&] { return inner_.message(caption, text, buttons, icon); });
    }
    bool messageWithCheck(const QString& caption, const QString& text, desktop::Icon icon,
                          const QString& checkText) override {
        return timed([&] { return inner_.messageWithCheck(caption, text, icon, checkText); });
    }
    int choose(const QString& caption, const QString& text, const QStringList& buttons, int defaultButton,
               int cancelButton, desktop::Icon icon) override {
        return timed(
            [&] { return inner_.choose(caption, text, buttons, defaultButton, cancelButton, icon); });
    }
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset,
                                 const QString& placeholder = QString()) override {
        return timed([&] { return inner_.input(caption, prompt, preset, placeholder); });
    }
    QStringList openFiles(const QString& title, const QString& filter, const QString& startFolder) override {
        return timed([&] { return inner_.openFiles(title, filter, startFolder); });
    }
    QString openFile(const QString& title, const QString& filter, const QString& startFolder) override {
        return timed([&] { return inner_.openFile(title, filter, startFolder); });
    }
    QString saveFile(const QString& title, const QString& filter, const QString& startFolder) override {
        return timed([&] { return inner_.saveFile(title, filter, startFolder); });
    }
    QString chooseFolder(const QString& title, const QString& startFolder) override {
        return timed([&] { return inner_.chooseFolder(title, startFolder); });
    }
    // Opening a link is not counted as waiting.
    bool openUrl(const QUrl& url) override { return inner_.openUrl(url); }
    // These do not wait.
    void messageLater(const QString& caption, const QString& text, desktop::Buttons buttons,
                      desktop::Icon icon, std::function<void(desktop::Answer)> answered) override {
        inner_.messageLater(caption, text, buttons, icon, std::move(answered));
    }
    void showReport(std::shared_ptr<const desktop::RunReport> report, const desktop::ReportWindowState& state,
                    std::function<void(const desktop::ReportWindowState&)> closed) override {
        inner_.showReport(std::move(report), state, std::move(closed));
    }
    void closeReport() override { inner_.closeReport(); }
    std::optional<desktop::PasswordReply> password(const QString& caption, const QString& prompt,
                                                   bool forRemaining) override {
        // A password prompt blocks like any other box, so its time is counted too.
        return timed([&] { return inner_.password(caption, prompt, forRemaining); });
    }

  private:
    // Times one forwarded call. The local Add object adds the elapsed time in its destructor,
    // which runs after call() has produced its result or thrown. So the time is counted on every
    // exit, and a void call works with the same return statement. For example, a box left open for
    // 2500 ms raises waited_ by 2500.
    template <typename F>
    std::invoke_result_t<F> timed(F&& call) {
        QElapsedTimer clock;
        clock.start();
        struct Add {
            qint64& total;
            QElapsedTimer& clock;
            ~Add() { total += clock.elapsed(); }
        } add{waited_, clock};
        return call();
    }

    desktop::Dialogs& inner_;
    // It only grows, so one run's share is the difference between two readings.
    qint64 waited_ = 0;
};

}  // namespace app
