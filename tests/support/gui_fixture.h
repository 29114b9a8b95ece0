// A folder with a small card database and a start-up picture, made current for one test, and
// helpers that act on the query window the way a user does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/gbk.h"

// Screen texts in failure messages as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// One database line from UTF-8 fields (converted to GBK), CR LF ended.
inline std::string CardLine(const std::vector<std::string>& fieldsUtf8) {
    std::string line;
    for (std::size_t i = 0; i < fieldsUtf8.size(); ++i) {
        if (i > 0) line += '^';
        line += gbk::Literal(fieldsUtf8[i]);
    }
    return line + "\r\n";
}

class CCardFolder {
public:
    CCardFolder() {
        m_previous = QDir::currentPath();
        QDir(m_dir.path()).mkpath(QStringLiteral("file"));
        QDir(m_dir.path()).mkpath(QStringLiteral("image"));
        QDir::setCurrent(m_dir.path());
    }
    ~CCardFolder() { QDir::setCurrent(m_previous); }

    void WriteDatabase(const std::string& bytes, const char* relative = "file/ocg.cqdb") {
        std::ofstream(relative, std::ios::binary) << bytes;
    }
    // A plain picture of one colour.
    void WritePicture(int number, QColor colour, QSize size = QSize(264, 380)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        image.save(QStringLiteral("image/%1.jpg").arg(number), "JPG");
    }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// The user chooses entry `index` of a combo's list.
inline void ChooseEntry(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// The user types `text` into a widget, one character at a time (works for Chinese text too).
inline void TypeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

inline void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
}
