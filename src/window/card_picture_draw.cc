// Painting is kept apart from loading so that the load sequence needs Qt's image readers only
// (the picture fuzzer links no widgets).
#include "platform/static_control.h"
#include "window/card_picture.h"

void CCardPicture::Draw(CStatic* target, int x, int y, int cx, int cy) const {
    if (m_pPicture.isNull() || target == nullptr) return;
    target->SetDrawing(m_pPicture, QRect(x, y, cx, cy));
}
