#include "window/pic_dlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QWindow>
#include <functional>
#include <map>
#include <set>

#include "platform/modal_run.h"
#include "platform/platform.h"
#include "res/resources.h"

QIcon g_hPicDlgIcon;

namespace {
constexpr int kOpeningLookMs = 20;
constexpr int kOpeningLooks = 100;     // two seconds
constexpr int kOpeningSizeWaits = 10;  // for the window manager to apply the opening size

// One file watcher for every viewer of the program: each watcher is an inotify instance of the
// system, which allows a user few of them (128 by default) for all of the user's programs.
class CPictureWatcher {
public:
    static CPictureWatcher& Instance() {
        static CPictureWatcher* watcher = new CPictureWatcher();  // lives as long as the program
        return *watcher;
    }

    // `viewer` is told of every change to the picture at `path` (relative to the working
    // directory), to its folder, and to the folder that holds the folder (which sees a folder
    // replaced whole); it replaces what the viewer watched before.
    void Watch(const void* viewer, const std::string& path, std::function<void()> changed) {
        const QFileInfo file(QString::fromStdString(path));
        m_viewers[viewer] = SViewer{file.absoluteFilePath(), std::move(changed)};
        Sync();
    }
    void Unwatch(const void* viewer) {
        if (m_viewers.erase(viewer) > 0) Sync();
    }

private:
    struct SViewer {
        QString file;  // absolute
        std::function<void()> changed;
    };

    CPictureWatcher() {
        QObject::connect(&m_watcher, &QFileSystemWatcher::fileChanged, [this] { OnChanged(); });
        QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, [this] { OnChanged(); });
    }

    void OnChanged() {
        // A watch stays with what it watches: a folder renamed away keeps it (Qt keeps the
        // folder's name for it) and takes its files' along. Every watch is set anew on what the
        // paths name now.
        const QStringList watched = m_watcher.files() + m_watcher.directories();
        if (!watched.isEmpty()) m_watcher.removePaths(watched);
        Sync();
        std::vector<std::function<void()>> changed;
        for (const auto& [viewer, watched] : m_viewers) changed.push_back(watched.changed);
        for (const std::function<void()>& tell : changed) tell();
    }

    // Watches what the viewers need that exists now, and nothing else.
    void Sync() {
        std::set<QString> files, folders;
        for (const auto& [viewer, watched] : m_viewers) {
            const QString folder = QFileInfo(watched.file).absolutePath();
            files.insert(watched.file);
            folders.insert(folder);
            folders.insert(QFileInfo(folder).absolutePath());
        }
        QStringList gone;
        for (const QString& path : m_watcher.files())
            if (files.count(path) == 0) gone << path;
        for (const QString& path : m_watcher.directories())
            if (folders.count(path) == 0) gone << path;
        if (!gone.isEmpty()) m_watcher.removePaths(gone);
        const QStringList watchedFiles = m_watcher.files();
        const QStringList watchedFolders = m_watcher.directories();
        for (const QString& path : files)
            if (!watchedFiles.contains(path) && QFileInfo::exists(path)) m_watcher.addPath(path);
        for (const QString& path : folders)
            if (!watchedFolders.contains(path) && QFileInfo(path).isDir()) m_watcher.addPath(path);
    }

    QFileSystemWatcher m_watcher;
    std::map<const void*, SViewer> m_viewers;
};
}  // namespace

int PicDlgWidthForHeight(int height, int aspectWidth, int aspectHeight) {
    if (aspectHeight == 0) return 0;
    return height * aspectWidth * 100 / aspectHeight / 100;
}

CPicDlg::CPicDlg(QWidget* pParent) : QDialog(pParent), m_stPicture(this) {
    m_picture.DecodeAside([this] { update(); });
    g_hPicDlgIcon = ProgramIcon();
    m_sizingTimer.setSingleShot(true);
    m_sizingTimer.setInterval(kSizingSettleMs);
    connect(&m_sizingTimer, &QTimer::timeout, this, [this] { OnSizing(); });
    m_openingTimer.setInterval(kOpeningLookMs);
    connect(&m_openingTimer, &QTimer::timeout, this, [this] { LookForFrame(); });
}

CPicDlg::~CPicDlg() {
    CPictureWatcher::Instance().Unwatch(this);
}

bool CPicDlg::Create(QWidget* owner) {
    // Caption, close box and a sizing border; no minimize or maximize box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(res::Text(res::kViewerCaption));
    setSizeGripEnabled(false);
    setMinimumSize(1, 1);
    m_stPicture.setFrameStyle(QFrame::NoFrame);
    m_stPicture.setAttribute(Qt::WA_TransparentForMouseEvents);
    m_stPicture.setGeometry(0, 0, 23, 21);  // 15 x 13 units; covers the client area at the first paint
    // The owner owns the window (it stays above it) without being its parent widget: blocking the
    // owner while a viewer runs modally must leave every viewer usable.
    QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
    if (ownerWindow != nullptr) {
        winId();
        ownerWindow->winId();
        windowHandle()->setTransientParent(ownerWindow->windowHandle());
    }
    X11OfferNoMinimizeOrMaximize(this);
    const bool initialized = OnInitDialog();
    // The outer top-left (frame and title bar included) over the top-left corner of the owner's
    // client area. Set after the opening size: a size set later must not turn the position into
    // the client area's.
    m_bPlacing = ownerWindow != nullptr;
    if (m_bPlacing) {
        m_ownerOrigin = ownerWindow->mapToGlobal(QPoint(0, 0));
        windowHandle()->setFramePosition(m_ownerOrigin);
    }
    return initialized;
}

int CPicDlg::DoModal(QWidget* owner) {
    m_bSized = false;
    Create(owner);
    // Modal as a Windows dialog is: the owner is blocked until the viewer ends, and nothing else.
    return RunModalOver(*this, owner);
}

bool CPicDlg::OnInitDialog() {
    m_nAspectWidth = res::kPictureWidth;
    m_nAspectHeight = res::kPictureHeight;
    setWindowIcon(g_hPicDlgIcon);
    m_bSized = false;
    m_bOpening = true;
    m_bLimitsReady = false;
    m_aspectHints.SetLimits(SAspectLimits());
    ApplyOpeningSize();
    raise();
    return true;
}

QMargins CPicDlg::FrameMargins() const {
    if (!isVisible() || windowHandle() == nullptr) return QMargins();
    // The window manager's word where it gives one; Qt's guess from the window tree otherwise,
    // unless it is plainly wrong (a frame still being built measures negative).
    if (const std::optional<QMargins> extents = X11FrameExtents(const_cast<CPicDlg*>(this))) return *extents;
    const QMargins guess = windowHandle()->frameMargins();
    if (guess.left() < 0 || guess.top() < 0 || guess.right() < 0 || guess.bottom() < 0) return QMargins();
    return guess;
}

void CPicDlg::PlaceOverOwner() {
    if (!m_bPlacing || windowHandle() == nullptr) return;
    const QMargins frame = FrameMargins();
    const QPoint outer = windowHandle()->geometry().topLeft() - QPoint(frame.left(), frame.top());
    if (outer != m_ownerOrigin) {
        // The client area's place for that frame, at the size the viewer last set: the size
        // that Qt last heard of may be an older one still on its way.
        setGeometry(QRect(m_ownerOrigin + QPoint(frame.left(), frame.top()), m_ownSize));
    } else if (!frame.isNull() && !m_bOpening && size() == m_ownSize) {
        m_bPlacing = false;  // framed, sized and in place: from now on the user moves it
    }
}

QSize CPicDlg::OuterFromClient(QSize client) const {
    const QMargins frame = FrameMargins();
    return QSize(client.width() + frame.left() + frame.right(),
                 client.height() + frame.top() + frame.bottom());
}

void CPicDlg::ApplyOpeningSize() {
    m_openingFrame = FrameMargins();
    if (m_bOpening && !m_openingFrame.isNull()) {
        // The opening size with the frame is on its way, whichever event brought the frame: the
        // size rule goes to the window manager once it is in place.
        m_bOpening = false;
        ReadyLimitsSoon(kOpeningSizeWaits);
    }
    const QSize client(res::kPictureFrameWidth - m_openingFrame.left() - m_openingFrame.right(),
                       res::kPictureFrameHeight - m_openingFrame.top() - m_openingFrame.bottom());
    if (!m_bPlacing || !isVisible()) {
        ResizeClient(client);
        return;
    }
    // The place with the size: a size alone goes out with the position Qt holds, which right
    // after the opening position was set is the frame's, and would put the client area there.
    m_ownSize = client;
    setGeometry(QRect(m_ownerOrigin + QPoint(m_openingFrame.left(), m_openingFrame.top()), client));
}

void CPicDlg::LookForFrame() {
    if ((!m_bOpening && !m_bPlacing) || ++m_nOpeningLooks > kOpeningLooks) {
        m_openingTimer.stop();
        return;
    }
    if (!m_bOpening) {
        PlaceOverOwner();
        return;
    }
    if (size() != m_ownSize) {  // the user has resized it meanwhile
        m_bOpening = false;
        m_openingTimer.stop();
        ReadyLimitsSoon(0);
        return;
    }
    if (m_nOpeningLooks == 1 || FrameMargins() != m_openingFrame) ApplyOpeningSize();
    PlaceOverOwner();
}

void CPicDlg::ReadyLimitsSoon(int waits) {
    // Once the window manager has settled the opening size: limits set while it still works on
    // it, or computed from the size before it, are applied to a size in between.
    QTimer::singleShot(kSizingSettleMs, this, [this, waits] {
        if (size() != m_ownSize && waits > 0) {
            ReadyLimitsSoon(waits - 1);
            return;
        }
        m_bLimitsReady = true;
        UpdateAspectLimits();
    });
}

void CPicDlg::UpdateAspectLimits() {
    const QMargins frame = FrameMargins();
    // The rule is on the outer size: the frame must be known, and the opening size in place (the
    // limits of an earlier opening would bend it).
    if (!m_bLimitsReady || m_bOpening || frame.isNull()) return;
    const int across = frame.left() + frame.right();
    const int down = frame.top() + frame.bottom();
    const int outerHeight = height() + down;
    const int target = PicDlgWidthForHeight(outerHeight, m_nAspectWidth, m_nAspectHeight) - across;
    // A drag that grows goes on much as it went: the next step is expected as large as the last
    // (the first as large as kExpectedDragStep). The window manager trims the height to the
    // width it gives, which takes a pixel off the height: the width aimed at is the rule's for
    // that pixel less.
    QSize grown;
    if (m_nDragStep >= 0) {
        const int next = outerHeight + (m_nDragStep > 0 ? m_nDragStep : kExpectedDragStep);
        grown = QSize(PicDlgWidthForHeight(next - 1, m_nAspectWidth, m_nAspectHeight) - across, next - down);
    }
    m_aspectHints.SetLimits(AspectLimitsFor(width(), height(), target, grown));
    m_borderDrags.WatchFrame();
}

void CPicDlg::ResizeClient(QSize client) {
    m_ownSize = client;
    resize(client);
}

void CPicDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (windowHandle() != nullptr) windowHandle()->installEventFilter(this);
    WatchFile();
    if (!m_bSized) {
        m_bSized = true;
        // The frame is known once the window manager has framed the window, which tells no
        // widget: look for it a while.
        m_nOpeningLooks = 0;
        m_openingTimer.start();
        QTimer::singleShot(0, this, [this] { LookForFrame(); });
    }
}

void CPicDlg::WatchFile() {
    if (!isVisible() || m_strPath.empty()) {
        CPictureWatcher::Instance().Unwatch(this);
        return;
    }
    CPictureWatcher::Instance().Watch(this, m_strPath, [this] { OnFileChanged(); });
}

void CPicDlg::OnFileChanged() {
    if (!PictureUnchanged()) update();
}

void CPicDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    WatchFile();  // a closed viewer watches nothing
}

bool CPicDlg::eventFilter(QObject* watched, QEvent* event) {
    // Uncovered: Qt would show what it painted last without asking the viewer; a file that has
    // changed since is painted anew first.
    if (watched == windowHandle() && event->type() == QEvent::Expose && !PictureUnchanged()) update();
    return QDialog::eventFilter(watched, event);
}

void CPicDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // A window manager reparents the window into its frame after it is shown, which moves it:
    // the frame is known from then on.
    if (m_bOpening && m_bSized && FrameMargins() != m_openingFrame) ApplyOpeningSize();
    if (m_bSized) PlaceOverOwner();
}

void CPicDlg::OnBnClickedCancel() {
    reject();
}

void CPicDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        OnBnClickedCancel();
        return;
    }
    if (IsEnterKey(event)) {
        if (IsDefaultButtonKey(event)) accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CPicDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    OnSize();
    if (m_bLimitsReady && size() != m_ownSize && event->oldSize().isValid()) {
        // A drag the window manager sizes from the width (a side's or a corner's) is turned into
        // one that keeps the height the master before it goes further.
        const CX11BorderDrags::ESteered steered =
            m_nDragStep == 0 ? m_borderDrags.SteerDrag() : CX11BorderDrags::ESteered::kNone;
        // A right edge's drag, called off, still sets the width from the height (a new viewer's
        // opening width is not the rule's); a move is left alone while the window manager runs it.
        if (steered == CX11BorderDrags::ESteered::kKept) m_ownSize = QSize();
        if (steered == CX11BorderDrags::ESteered::kMoved) m_ownSize = event->oldSize();
        if (steered == CX11BorderDrags::ESteered::kNone &&
            event->size().height() != event->oldSize().height())
            m_nDragStep = event->size().height() - event->oldSize().height();
    }
    UpdateAspectLimits();
    if (!m_bSized) return;
    if (m_bOpening && FrameMargins() != m_openingFrame) {
        ApplyOpeningSize();
        return;
    }
    // The window manager keeps the rule during a drag through the aspect limits where it honours
    // them (to a pixel); one that does not, and any rounding, is corrected a moment after the
    // last resize of the drag, which also makes the final size exact.
    if (size() != m_ownSize) m_sizingTimer.start();
}

void CPicDlg::OnSize() {
    update();
}

void CPicDlg::OnSizing() {
    // A drag that pauses is not over while its button is down: a size of our own set in the
    // middle of it would reach the window manager between two of its steps, and the pointer's
    // way would then be measured from a size it did not give.
    if (X11PointerButtonHeld()) {
        m_sizingTimer.start();
        return;
    }
    if (m_nDragStep != 0) {  // the drag is over: the next one starts afresh
        m_nDragStep = 0;
        UpdateAspectLimits();
    }
    // The viewer's own sizes (the opening size, a corrected width) are not drags, even when the
    // window system reported an older size in between: correcting the opening size would take a
    // new viewer from its opening width (140) to 137 pixels before anyone touched it.
    if (size() == m_ownSize) return;
    if (m_bOpening) {  // resized by the user before the opening size was in place
        m_bOpening = false;
        ReadyLimitsSoon(0);
    }
    const QSize outer = OuterFromClient(size());
    const int width = PicDlgWidthForHeight(outer.height(), m_nAspectWidth, m_nAspectHeight);
    if (width == outer.width() || width <= 0) return;
    const QMargins frame = FrameMargins();
    // Only the right edge moves: the left edge, the top and the bottom stay.
    ResizeClient(QSize(std::max(1, width - frame.left() - frame.right()), height()));
}

// The file as it is now, if it can be opened for reading: a file that can no longer be read (its
// permissions taken away, say) has no stamp, whatever stat says about it.
bool CPicDlg::CurrentStamp(SFileStamp& stamp) const {
    const int fd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) return false;
    stamp = SFileStamp::Of(st);
    return true;
}

QSize CPicDlg::DrawnSize() const {
    const QMargins frame = FrameMargins();
    return QSize(width() + frame.right(), height() + frame.bottom());
}

bool CPicDlg::PictureUnchanged() const {
    if (!m_picture.Covers(DrawnSize()) || m_loadedPath.empty() || m_loadedPath != m_strPath) return false;
    SFileStamp now;
    return CurrentStamp(now) && now == m_loaded;
}

void CPicDlg::OnPaint() {
    const QSize drawn = DrawnSize();
    const int right = drawn.width();
    const int bottom = drawn.height();
    // Read the file again unless it is provably the one already decoded, so a picture deleted,
    // replaced or made unreadable while the viewer is open shows its new state.
    if (!PictureUnchanged()) {
        SFileStamp stamp;
        const bool known = CurrentStamp(stamp);
        m_loadedPath.clear();
        m_picture.SetDrawnSize(drawn);
        if (m_picture.Load(m_strPath) && known) {
            m_loaded = stamp;
            m_loadedPath = m_strPath;
        }
    }
    if (m_stPicture.size() != QSize(right, bottom)) {
        m_stPicture.SetWindowPos(right, bottom);
    } else if (!m_picture.HasPicture()) {
        m_stPicture.ClearDrawing();
    }
    m_picture.Draw(&m_stPicture, 0, 0, right, bottom);
}

void CPicDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    OnPaint();
}
