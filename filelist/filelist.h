// The file list: the ordered rows (1-based) a replacement run processes. Each row holds one
// text, normally a full path; the list checks nothing and refuses nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>

namespace filelist {

class FileList {
  public:
    virtual ~FileList() = default;
    virtual int count() const = 0;
    virtual QString text(int position) const = 0;  // 1-based; throws std::out_of_range
    virtual void append(const QString& text) = 0;
    virtual void remove(int position) = 0;  // 1-based; throws std::out_of_range
    virtual void clear() = 0;

    // True when some row's text equals text exactly (case-sensitive, whole text).
    bool IsInFileList(const QString& text) const {
        bool found = false;
        for (int i = 1; i <= count(); ++i) found = (this->text(i) == text) || found;
        return found;
    }
};

// A list in memory, for tests and for logic that runs without the window.
class VectorFileList : public FileList {
  public:
    QStringList rows;
    int count() const override { return static_cast<int>(rows.size()); }
    QString text(int position) const override { return rows.at(check(position)); }
    void append(const QString& text) override { rows.append(text); }
    void remove(int position) override { rows.removeAt(check(position)); }
    void clear() override { rows.clear(); }

  private:
    int check(int position) const {
        if (position < 1 || position > count()) {
            throw std::out_of_range("Invalid list position " + std::to_string(position));
        }
        return position - 1;
    }
};

}  // namespace filelist
