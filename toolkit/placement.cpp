#include "placement.h"

#include <QEvent>
#include <QWidget>

namespace {

// Follows a window until the window system reports its frame, then sets the
// client size so that the outer size is the designed one.
class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget* window, QSize outerSize)
        : QObject(window)
        , window_(window)
        , outerSize_(outerSize)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if (watched == window_ && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
            const QSize frame = window_->frameGeometry().size() - window_->size();
            if (frame != QSize(0, 0)) {
                // The controls' margins at the left and top, repeated at the
                // right and bottom, is the least the client area may have.
                const QRect controls = window_->childrenRect();
                const QSize needed(controls.x() * 2 + controls.width(), controls.y() * 2 + controls.height());
                window_->resize((outerSize_ - frame).expandedTo(needed));
                window_->removeEventFilter(this);
                deleteLater();
            }
        }
        return false;
    }

private:
    QWidget* window_;
    QSize outerSize_;
};

} // namespace

void placeAsDesigned(QWidget* window, QPoint framePosition)
{
    window->move(framePosition);
    new OuterSizeKeeper(window, window->size());
}
