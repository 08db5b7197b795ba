/*
 * Shows the plan's universes with their outputs by discarding one content widget and building a
 * new one in refresh(), which runs on a change in the store or the state manager, on a new plan
 * and after a removal. Rows carry object names made by tag(), and the query methods find them
 * again by those names, so they report what is drawn and not a second copy of the data. An
 * output's state comes from the engine's backend at the same position in the universe's list. The
 * buttons act on the store, the state manager or the host's callback, and their handlers hold
 * copies of ids, since the rows and patches they came from may be gone by then.
 */
#include "dmx/output/ui/physical_outputs_card.h"

#include "ui/theme.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_store.h"
#include "ui/plain_button.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// In seconds. The tooltip of the Test button names three seconds in words, so the two must change
// together.
constexpr double kTestDuration = 3.0;

// The 8-pixel status dot.
class StatusDotView : public QWidget {
public:
    // The colour is fixed for the dot's life; a changed status gets a new dot when refresh()
    // rebuilds the rows.
    explicit StatusDotView(ColorToken color) : color_(color) { setFixedSize(8, 8); }
    ColorToken color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The token is turned into a colour at each paint, so a repaint picks up what the theme
        // gives at that time.
        painter.setBrush(themeColor(color_));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    ColorToken color_;
};

// Builds the object name that links refresh() to the query methods, such as "line.0" for a
// universe or "output.0.2" for its third output. A negative position is left out. The dot between
// the numbers keeps universe 1, position 12 apart from universe 11, position 2.
QString tag(const char* kind, int universe, int position = -1) {
    QString text = QString::fromLatin1(kind) + QLatin1Char('.') + QString::number(universe);
    if (position >= 0)
        text += QLatin1Char('.') + QString::number(position);
    return text;
}

}  // namespace

// The store and the state manager are kept as references and must outlive the card.
PhysicalOutputsCard::PhysicalOutputsCard(PhysicalOutputStore& store, DMXStateManager& stateManager,
                                         std::function<bool()> isScenePlaying, QWidget* parent)
    : QWidget(parent),
      store_(store),
      stateManager_(stateManager),
      isScenePlaying_(std::move(isScenePlaying)),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(0);
    // Passing the card as context ends both connections when it is destroyed, so the lambdas
    // cannot run on a dead card.
    connect(&store_, &PhysicalOutputStore::patchesChanged, this, [this] { refresh(); });
    connect(&stateManager_, &DMXStateManager::changed, this, [this] { refresh(); });
    // Drawn once here, so that content_ is set before any query method can be called.
    refresh();
}

// Keeps its own copy of the plan. The plan decides which universes get a line: outputs stored for
// a universe outside it are not shown.
void PhysicalOutputsCard::setRigTemplate(const RigTemplate& rigTemplate) {
    rigTemplate_ = rigTemplate;
    refresh();
}

// The switch has no default, so a compiler can warn when a status is added without a text. A value
// outside the enumeration gives an empty string.
QString PhysicalOutputsCard::statusHelp(OutputStatus status) {
    switch (status) {
        case OutputStatus::notStarted:
            return QStringLiteral("Not started");
        case OutputStatus::sending:
            return QStringLiteral("Sending");
        case OutputStatus::notConnected:
            return QStringLiteral("Configured (not connected)");
    }
    return {};
}

PhysicalOutputsCard::OutputStatus PhysicalOutputsCard::outputStatus(int universe, int position) const {
    // Backends are built one per output in output order, so positions line up.
    const auto backends = stateManager_.dmxEngine().outputRegistry().backends(universe);
    // The range is tested before the list is indexed. With three outputs and two backends,
    // position 2 is not below the size 2 and counts as not started, as does an empty backend
    // pointer.
    if (position < 0 || position >= int(backends.size()) || !backends[std::size_t(position)])
        return OutputStatus::notStarted;
    return backends[std::size_t(position)]->isConnected() ? OutputStatus::sending : OutputStatus::notConnected;
}

void PhysicalOutputsCard::refresh() {
    // The card may be redrawn from one of its own buttons: the old rows go on the next turn.
    if (content_) {
        // deleteLater() leaves the old rows alive until the event loop runs again, so they are
        // hidden and taken out of the layout now. Otherwise they would show beside the new ones
        // for a moment.
        content_->hide();
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ThemedLabel(QStringLiteral("Physical Outputs"), FontToken::body, ColorToken::textPrimary));
    header->addWidget(
        new ThemedLabel(QStringLiteral("this computer only"), FontToken::caption, ColorToken::textTertiary));
    header->addStretch(1);
    content->addLayout(header);

    // A missing callback counts as not playing. The answer is taken once per redraw, so a start or
    // stop of playback reaches the Test buttons at the next refresh().
    const bool playing = isScenePlaying_ && isScenePlaying_();
    const auto& patches = store_.patches();
    for (const UniverseConfig& universe : rigTemplate_.universes) {
        const int id = int(universe.id);
        const auto found = patches.find(id);
        // Gives the reference below something to bind to when the store has no entry for the
        // universe, so the list need not be copied and the code after it needs no null case.
        const PhysicalOutputStore::PatchList empty;
        const PhysicalOutputStore::PatchList& outputs = found != patches.end() ? found->second : empty;

        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        // Ids count from 0 and the text from 1, so id 0 reads "Univ 1". Widening before the
        // addition keeps the largest int from overflowing.
        auto* number = new ThemedLabel(QStringLiteral("Univ ") + QString::number(std::int64_t(id) + 1), FontToken::mono,
                                       ColorToken::textPrimary);
        number->setObjectName(tag("line", id));
        line->addWidget(number);
        line->addWidget(
            new ThemedLabel(QString::fromStdString(universe.name), FontToken::body, ColorToken::textSecondary), 1);
        // Without an output there is nothing to send a test through, so the button is not made at
        // all and testButton() returns null.
        if (!outputs.empty()) {
            auto* test = new PlainButton(QStringLiteral("Test"), QStringLiteral("waveform"),
                                         playing ? ColorToken::textTertiary : ColorToken::accent, FontToken::caption);
            test->setObjectName(tag("test", id));
            test->setEnabled(!playing);
            test->setToolTip(playing ? QStringLiteral("Stop the active scene before running an output test")
                                     : QStringLiteral("Send a 3-second test ramp on channels 1–4 of this universe"));
            // The id is captured by value because the loop's reference points into the plan, which
            // setRigTemplate may replace before the click.
            connect(test, &PlainButton::clicked, this, [this, id] { stateManager_.runOutputTest(id, kTestDuration); });
            line->addWidget(test);
        }
        auto* add = new PlainButton(QStringLiteral("Add output"), QStringLiteral("plus.circle"), ColorToken::accent,
                                    FontToken::caption);
        add->setObjectName(tag("add", id));
        connect(add, &PlainButton::clicked, this, [this, id] {
            // Looked up at the click and not while drawing, so a callback set after the last
            // redraw is still used.
            if (onAddPatch_)
                onAddPatch_(id);
        });
        line->addWidget(add);
        content->addSpacing(4);
        content->addLayout(line);

        if (outputs.empty()) {
            auto* none =
                new ThemedLabel(QStringLiteral("No output configured"), FontToken::caption, ColorToken::textTertiary);
            none->setObjectName(tag("none", id));
            none->setContentsMargins(16, 0, 0, 0);
            content->addWidget(none);
            // The universe is complete with its placeholder line; the rows below are for
            // configured outputs.
            continue;
        }
        for (int position = 0; position < int(outputs.size()); ++position) {
            const UniverseOutputPatch& patch = outputs[std::size_t(position)];
            auto* row = new QHBoxLayout;
            row->setContentsMargins(16, 0, 0, 0);
            row->setSpacing(8);
            // The row's index is also the backend's index, so rows must be made in the order of
            // the stored list.
            const OutputStatus status = outputStatus(id, position);
            auto* dot = new StatusDotView(status == OutputStatus::sending      ? ColorToken::success
                                          : status == OutputStatus::notStarted ? ColorToken::textTertiary
                                                                               : ColorToken::warning);
            dot->setToolTip(statusHelp(status));
            row->addWidget(dot);
            auto* label = new ThemedLabel(QString::fromStdString(patch.displayName()), FontToken::caption,
                                          ColorToken::textSecondary);
            label->setObjectName(tag("output", id, position));
            row->addWidget(label, 1);
            auto* remove = new PlainButton(QString(), QStringLiteral("xmark.circle.fill"), ColorToken::textTertiary,
                                           FontToken::caption);
            remove->setSymbolSize(14);
            remove->setObjectName(tag("remove", id, position));
            remove->setToolTip(QStringLiteral("Remove"));
            // Copied because patch refers into the store's own list, which the removal changes.
            const std::string backendId = patch.backendId();
            connect(remove, &PlainButton::clicked, this, [this, id, backendId] {
                // The order matters: the backends are rebuilt from the store after the patch has
                // left it, and the last refresh() then reads positions that match again. A redraw
                // between the first two steps would pair the shorter list with the old backends.
                store_.removePatch(backendId, id);
                stateManager_.rebuildLiveBackends();
                refresh();
            });
            row->addWidget(remove);
            content->addLayout(row);
        }
    }
    layout_->addWidget(content_);
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    content_->show();
    // The number of rows may have changed, so the surrounding layout has to ask for the size
    // again.
    updateGeometry();
}

void PhysicalOutputsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, themeColor(ColorToken::surface));
}

// Searches below content_ and not below the card, because rows waiting for deletion are still the
// card's children and bear the same names.
QWidget* PhysicalOutputsCard::findTagged(const QString& name) const {
    return content_ ? content_->findChild<QWidget*>(name) : nullptr;
}

QStringList PhysicalOutputsCard::universeLines() const {
    QStringList lines;
    // Takes the texts from the drawn labels in the order of the plan; a universe without a label
    // is skipped.
    for (const UniverseConfig& universe : rigTemplate_.universes)
        if (auto* label = qobject_cast<QLabel*>(findTagged(tag("line", int(universe.id)))))
            lines << label->text();
    return lines;
}

QStringList PhysicalOutputsCard::outputLabels(int universe) const {
    QStringList labels;
    // Positions are drawn without gaps from 0, so the first missing name ends the list. With three
    // outputs, positions 0 to 2 are found and 3 stops the loop; with none, the result is empty.
    for (int position = 0;; ++position) {
        auto* label = qobject_cast<QLabel*>(findTagged(tag("output", universe, position)));
        if (!label)
            return labels;
        labels << label->text();
    }
}

PlainButton* PhysicalOutputsCard::addButton(int universe) const {
    return qobject_cast<PlainButton*>(findTagged(tag("add", universe)));
}
// Null when the universe has no outputs or is not in the plan; the cast passes a null pointer
// through.
PlainButton* PhysicalOutputsCard::testButton(int universe) const {
    return qobject_cast<PlainButton*>(findTagged(tag("test", universe)));
}
PlainButton* PhysicalOutputsCard::removeButton(int universe, int position) const {
    return qobject_cast<PlainButton*>(findTagged(tag("remove", universe, position)));
}
bool PhysicalOutputsCard::showsNoOutputLine(int universe) const {
    return findTagged(tag("none", universe)) != nullptr;
}

}  // namespace velumbra
