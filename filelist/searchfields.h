// The texts of the main window that filling the list sets and the run reads: the single find and
// replace pair, the results folder and the selected tab. A plain model with no widget in it: the
// text boxes and the tab control show it and hand the user's changes back to it.
#pragma once

#include <QObject>
#include <QString>

namespace filelist {

class SearchFields : public QObject {
    Q_OBJECT
  public:
    enum class Tab { SinglePair = 0, Sets = 1 };

    QString findText() const { return findText_; }
    QString replaceText() const { return replaceText_; }
    QString resultsFolder() const { return resultsFolder_; }
    Tab tab() const { return tab_; }

    // Each setter tells only of a real change.
    void setFindText(const QString& text);
    void setReplaceText(const QString& text);
    void setResultsFolder(const QString& folder);
    void setTab(Tab tab);

  signals:
    void findTextChanged(const QString& text);
    void replaceTextChanged(const QString& text);
    void resultsFolderChanged(const QString& folder);
    void tabChanged(filelist::SearchFields::Tab tab);

  private:
    QString findText_;
    QString replaceText_;
    QString resultsFolder_;
    Tab tab_ = Tab::SinglePair;
};

}  // namespace filelist
