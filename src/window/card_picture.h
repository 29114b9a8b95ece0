// One decoded card picture: loaded whole from a file, decoded, and painted stretched into a
// rectangle of a picture surface.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CStatic;
struct stat;

// A file as its status shows it, for the picture and the viewer to tell an unchanged file. Any
// write changes the size or the modification time, and every change to the file (a write, chmod,
// a new link) sets its change time anew.
struct SFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0;
    std::int64_t ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const SFileStamp&) const = default;

    static SFileStamp Of(const struct stat& st);
};

class CCardPicture {
public:
    CCardPicture() = default;
    CCardPicture(const CCardPicture&) = delete;
    CCardPicture& operator=(const CCardPicture&) = delete;
    ~CCardPicture();

    // The load sequence; callers stop at the first step that fails. After a failed step no
    // picture is held, the file is closed and the memory freed.
    // Open refuses at once a file larger than a decoded picture may be (128 MiB), and the file
    // of this object's last load that failed for what it holds (empty, too large, undecodable)
    // while that file is unchanged: a viewer that loads on every paint reads a bad file once.
    bool Open(std::string path);
    bool Allocate();
    bool Read();
    bool Decode();
    // All four in order; the decoding is skipped when the file, unchanged, was decoded at a size
    // that covers the drawn size by a picture that some window still holds (the query window's
    // frame and every viewer share one decoded picture of a file).
    bool Load(const std::string& path);

    // For the windows: a file far larger than a card picture (over kDecodeAsideBytes, or a
    // header declaring over kDecodeAsidePixels) is read and decoded on a thread of its own, so
    // that showing it never stops the window. Load then fails at once, with no picture held;
    // once the picture is decoded `decoded` is called (on this thread, while this object lives
    // and has not loaded another file), and loading the file again takes it.
    static constexpr std::uint32_t kDecodeAsideBytes = 2 * 1024 * 1024;
    static constexpr qint64 kDecodeAsidePixels = 4 * 1024 * 1024;
    void DecodeAside(std::function<void()> decoded) { m_decodedAside = std::move(decoded); }

    // The size the picture is drawn at; a JPEG is decoded at the smallest of the sizes its
    // decoder reaches cheaply (1/8 to 7/8 of its own) that covers it. Empty (the default): its
    // own size.
    void SetDrawnSize(QSize size) { m_drawnSize = size; }
    // Whether the picture held draws at `size` without losing detail: decoded at its own size or
    // at least as large.
    bool Covers(QSize size) const;

    // Paints the whole picture stretched to cx x cy at x, y of the target, clipped to the
    // target; nothing at all (the target keeps what it shows) when no picture is held.
    void Draw(CStatic* target, int x, int y, int cx, int cy) const;

    bool HasPicture() const { return !m_pPicture.isNull(); }
    const QImage& Picture() const { return m_pPicture; }

private:
    // The decoded pictures that windows hold, one per file state, so that the frame and the
    // viewers of a picture decode it once and hold one copy. One that no window holds any more
    // (only this list does) is dropped when the next one is added.
    // A file that failed to decode aside is kept with a null picture, so that it is not tried
    // again while it is unchanged.
    struct SShared {
        SFileStamp stamp;
        QImage picture;
        bool bOwnSize;
    };
    static std::vector<SShared>& SharedPictures();
    // Decodes the bytes of a file drawn at `drawn`: no picture when they are not one that fits.
    static SShared DecodeBytes(const char* data, std::size_t size, QSize drawn);

    // Hands the opened file to a thread that decodes it (unless one already does so at a size
    // that covers the drawn size); this object waits for it.
    void StartDecodeAside();
    // Whether the opened file is too much to decode while the window waits.
    bool SlowToDecode() const;
    struct SAside {
        SFileStamp stamp;
        QSize drawn;
    };
    static std::vector<SAside>& DecodingAside();
    static std::vector<CCardPicture*>& WaitingAside();
    std::optional<SFileStamp> m_waitingFor;  // the file this object waits to be decoded aside
    std::function<void()> m_decodedAside;

    void Fail();
    // Takes the shared picture of the opened file that covers the drawn size, if there is one.
    bool TakeShared();
    void Share() const;
    // Fail for what the opened file holds, and remember the file unless it changed so recently
    // that a further change could leave the same stamp.
    void Refuse();

    QImage m_pPicture;
    char* m_pData = nullptr;
    int m_hFile = -1;
    std::uint32_t m_dwSize = 0;
    SFileStamp m_opened;  // the file of the load under way
    // Whether m_opened's change time lies before the clock tick in which Open began: a later
    // change then gets a later change time, so an equal stamp means an unchanged file.
    bool m_bOpenedSettled = false;
    std::optional<SFileStamp> m_refused;  // the file of the last load refused by Refuse()
    QSize m_drawnSize;
    bool m_bOwnSize = false;  // the picture held was decoded at its own size
};
