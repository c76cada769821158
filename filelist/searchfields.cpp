/*
 * Setters of the search fields model: each compares the new value with the stored one and, only
 * when they differ, stores it and emits the matching change signal, so unchanged values raise no
 * signal.
 */
#include "filelist/searchfields.h"

namespace filelist {

void SearchFields::setFindText(const QString& text) {
    if (text == findText_) return;
    findText_ = text;
    emit findTextChanged(text);
}

void SearchFields::setReplaceText(const QString& text) {
    if (text == replaceText_) return;
    replaceText_ = text;
    emit replaceTextChanged(text);
}

void SearchFields::setResultsFolder(const QString& folder) {
    if (folder == resultsFolder_) return;
    resultsFolder_ = folder;
    emit resultsFolderChanged(folder);
}

void SearchFields::setTab(Tab tab) {
    if (tab == tab_) return;
    tab_ = tab;
    emit tabChanged(tab);
}

}  // namespace filelist
