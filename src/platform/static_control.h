// The picture frame of the dialogs (a bitmap static): it shows what the card picture last asked it
// to draw, and reports clicks and double-clicks to its dialog.
#pragma once

#include <QFrame>
#include <QImage>
#include <QRect>

// A window that shows what `CCardPicture::Draw` asked it to show. Moving or resizing it
// (SetWindowPos) forgets the picture, as a repainted window would.
class CStatic : public QFrame {
    Q_OBJECT
public:
    explicit CStatic(QWidget* parent = nullptr);
    // Resizes without moving and raises it above its siblings; the drawn picture is forgotten.
    void SetWindowPos(int width, int height);
    // `target` is in client coordinates: 0, 0 is the top-left corner inside the frame's border.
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
