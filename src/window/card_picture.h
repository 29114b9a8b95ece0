// One decoded card picture: loaded whole from a file, decoded, and painted stretched into a
// rectangle of a picture surface.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

class CStatic;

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
