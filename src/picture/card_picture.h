// One decoded card picture: loaded whole from a file, decoded, and painted stretched into a
// rectangle of a picture surface.
#pragma once

#include <QFrame>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>

// A window that shows what `CCardPicture::Draw` asked it to show. Moving or resizing it
// (SetWindowPos) forgets the picture, as a repainted window would.
class CStatic : public QFrame {
    Q_OBJECT
public:
    explicit CStatic(QWidget* parent = nullptr);
    // Resizes without moving and raises it above its siblings; the drawn picture is forgotten.
    void SetWindowPos(int width, int height);
    void SetDrawing(const QImage& picture, const QRect& target);
    void ClearDrawing();
    bool HasDrawing() const { return !m_drawing.isNull(); }
    const QImage& Drawing() const { return m_drawing; }
    QRect DrawingRect() const { return m_drawingRect; }

signals:
    void clicked();        // STN_CLICKED
    void doubleClicked();  // STN_DBLCLK

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage m_drawing;
    QRect m_drawingRect;
};

class CCardPicture {
public:
    CCardPicture() = default;
    CCardPicture(const CCardPicture&) = delete;
    CCardPicture& operator=(const CCardPicture&) = delete;
    ~CCardPicture();

    // The load sequence; callers stop at the first step that fails. After a failed step no
    // picture is held, the file is closed and the memory freed.
    bool Open(std::string path);
    bool Allocate();
    bool Read();
    bool Decode();
    // All four in order.
    bool Load(const std::string& path);

    // Paints the whole picture stretched to cx x cy at x, y of the target, clipped to the
    // target; nothing at all (the target keeps what it shows) when no picture is held.
    void Draw(CStatic* target, int x, int y, int cx, int cy) const;

    bool HasPicture() const { return !m_pPicture.isNull(); }
    const QImage& Picture() const { return m_pPicture; }

private:
    void Fail();

    QImage m_pPicture;
    char* m_pData = nullptr;
    int m_hFile = -1;
    std::uint32_t m_dwSize = 0;
};
