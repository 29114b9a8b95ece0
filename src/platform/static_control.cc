#include "platform/static_control.h"

#include <QMouseEvent>
#include <QPainter>

CStatic::CStatic(QWidget* parent) : QFrame(parent) {}

void CStatic::SetWindowPos(int width, int height) {
    ClearDrawing();
    resize(width, height);
    raise();
}

void CStatic::SetDrawing(const QImage& picture, const QRect& target) {
    // Drawing the same again asks for no paint: the window's own paint draws it once more.
    if (picture.cacheKey() == m_drawing.cacheKey() && target == m_drawingRect && !m_drawing.isNull()) return;
    m_drawing = picture;
    m_drawingRect = target;
    update();
}

void CStatic::ClearDrawing() {
    if (m_drawing.isNull()) return;
    m_drawing = QImage();
    update();
}

void CStatic::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (m_drawing.isNull()) return;
    // Client coordinates: inside the frame's border, clipped to it, so the border stays whole.
    const QRect client = contentsRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(client);
    painter.drawImage(m_drawingRect.translated(client.topLeft()), m_drawing);  // stretched, ratio not kept
}

void CStatic::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) emit clicked();
}

void CStatic::mouseDoubleClickEvent(QMouseEvent* event) {
    QFrame::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) emit doubleClicked();
}
