#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

#include "app/DesignSystem/FloatingPanel.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {
namespace {

// A pill as the overlays draw theirs: rounded, on a transparent ground.
class RoundedContent : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 24));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

// Another client that takes the screen's compositing-manager selection, as
// a compositor (picom, xfwm4's, KWin's) does when it starts.
class CompositorStandIn {
public:
    CompositorStandIn() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string name = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        xcb_set_selection_owner(c_, window_, atom->atom, XCB_CURRENT_TIME);
        std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom->atom), nullptr));
        std::free(atom);
    }
    ~CompositorStandIn() { xcb_disconnect(c_); }

private:
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
};

// With nothing to blend a window's transparent pixels the X server draws
// them black: the panel is shaped to its pill, and follows its size. Once a
// compositing manager runs, the panel is whole again and the compositor
// draws the corners see-through.
TEST(FloatingPanelShape, WithoutACompositorThePanelIsShapedToItsPillAndWholeWithOne) {
    ASSERT_FALSE(FloatingPanel::screenComposited());
    FloatingPanel panel(FloatingPanel::Input::passThrough);
    panel.setContent(new RoundedContent);
    panel.placeBottomCentre({240, 48});
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    VD_WAIT_TRUE(!panel.mask().isEmpty(), 5000);
    const QRegion shape = panel.mask();
    for (const QPoint corner : {QPoint(0, 0), QPoint(239, 0), QPoint(0, 47), QPoint(239, 47)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    for (const QPoint inside : {QPoint(120, 24), QPoint(1, 24), QPoint(238, 24), QPoint(120, 1), QPoint(16, 46)})
        EXPECT_TRUE(shape.contains(inside)) << inside.x() << "," << inside.y();

    panel.placeBottomCentre({320, 48});
    VD_WAIT_TRUE(panel.mask().contains(QPoint(318, 24)), 5000);
    EXPECT_FALSE(panel.mask().contains(QPoint(319, 47)));

    CompositorStandIn compositor;
    ASSERT_TRUE(FloatingPanel::screenComposited());
    panel.hide();
    panel.orderFront();
    VD_WAIT_TRUE(panel.mask().isEmpty(), 5000);
}

}  // namespace
}  // namespace vd::app
