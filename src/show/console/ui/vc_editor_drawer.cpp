/*
 * Stacks a titled header, the widget palette and the inspector in one column, separated by
 * one-pixel lines. The drawer handles no events and passes no data between them itself: palette
 * and inspector are built on the same console store and meet there. The inspector also gets the
 * view context.
 */
#include "show/console/ui/vc_editor_drawer.h"

#include "ui/theme.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/ui/vc_widget_inspector.h"
#include "show/console/ui/vc_widget_palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velumbra {

namespace {
// The border colour is written with its alpha, which name() without HexArgb would drop.
QFrame* drawerDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1").arg(themeColor(ColorToken::border).name(QColor::HexArgb)));
    return line;
}
}  // namespace

VCEditorDrawer::VCEditorDrawer(ConsoleViewContext& context, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("background: %1").arg(themeColor(ColorToken::surface).name()));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    title_ = new QLabel(tr("Console"), header);
    title_->setFont(themeFont(FontToken::headline));
    title_->setStyleSheet(QStringLiteral("color: %1").arg(themeColor(ColorToken::textPrimary).name()));
    headerRow->addWidget(title_);
    headerRow->addStretch(1);
    column->addWidget(header);
    column->addWidget(drawerDivider(this));

    // A nested layout, so the 12-pixel margins surround the palette while the dividers run the
    // full width.
    auto* paletteBlock = new QVBoxLayout;
    paletteBlock->setContentsMargins(12, 12, 12, 12);
    paletteBlock->setSpacing(12);
    palette_ = new VCWidgetPaletteView(context.consoleStore(), this);
    paletteBlock->addWidget(palette_);
    column->addLayout(paletteBlock);
    column->addWidget(drawerDivider(this));

    inspector_ = new VCWidgetInspector(context.consoleStore(), context, this);
    // The inspector alone has a stretch, so extra height goes to it while header and palette keep
    // theirs.
    column->addWidget(inspector_, 1);
}

QString VCEditorDrawer::headerText() const {
    return title_->text();
}

}  // namespace velumbra
