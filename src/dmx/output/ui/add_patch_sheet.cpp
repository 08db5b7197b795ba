/*
 * A window-modal form that turns user input into one UniverseOutputPatch. The chosen kind in
 * patchType_ selects the picker segment, the form page, the validation rules and the way the patch
 * is built. Changes to the kind, the toggles or the sACN universe end in refresh(), which redraws
 * the dependent texts and visibility from the current state. "Add" runs the form's rules, then the
 * owner's refusal check, and only then passes the patch to the save callback.
 */
#include "dmx/output/ui/add_patch_sheet.h"

#include "ui/button_style.h"
#include "ui/theme.h"
#include "ui/segmented_control.h"
#include "ui/themed_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <algorithm>

namespace velumbra {

namespace {

// The order must match the PatchType values and the order of the pages in forms_: a picker index
// is looked up here, while refresh() casts the type straight to an index for both widgets.
constexpr AddPatchSheet::PatchType kAllTypes[] = {AddPatchSheet::PatchType::artNet, AddPatchSheet::PatchType::sacn,
                                                  AddPatchSheet::PatchType::usb};

ThemedLabel* caption(const QString& text) {
    auto* label = new ThemedLabel(text, FontToken::caption, ColorToken::textSecondary);
    label->setWordWrap(true);
    return label;
}

// The range is set before the value because a spin box clamps to its current range, 0 to 99 by
// default: the sACN priority of 100 would otherwise become 99.
QSpinBox* stepper(int minimum, int maximum, int value) {
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setFont(themeFont(FontToken::body));
    box->setMinimumWidth(110);
    return box;
}

// Passing the form to the constructor installs the layout on it, so widgets added later become the
// form's children and are deleted with it.
QVBoxLayout* formLayout(QWidget* form) {
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return layout;
}

}  // namespace

QString AddPatchSheet::rawValue(PatchType type) {
    switch (type) {
        case PatchType::artNet:
            return QStringLiteral("Art-Net");
        case PatchType::sacn:
            return QStringLiteral("sACN");
        case PatchType::usb:
            return QStringLiteral("USB");
    }
    return {};
}

AddPatchSheet::AddPatchSheet(int universeIndex, bool usbAlreadyConfigured, SaveAction onSave,
                             std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent),
      universeIndex_(universeIndex),
      usbAlreadyConfigured_(usbAlreadyConfigured),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Add Output"));
    // The size stays fixed for all three kinds; a form that needs more height scrolls instead.
    setFixedSize(480, 420);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new ThemedLabel(QStringLiteral("Add Output"), FontToken::title, ColorToken::textPrimary));
    // The index counts from zero but is shown from one: index 0 reads "Universe 1".
    subtitle_ = new ThemedLabel(QStringLiteral("Universe ") + QString::number(universeIndex + 1), FontToken::body,
                                ColorToken::textSecondary);
    titles->addWidget(subtitle_);
    layout->addLayout(titles);

    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(12);
    typeRow->addWidget(new ThemedLabel(QStringLiteral("Type"), FontToken::body, ColorToken::textPrimary));
    QStringList names;
    for (PatchType type : kAllTypes)
        names << rawValue(type);
    typePicker_ = new SegmentedControl(names);
    typeRow->addWidget(typePicker_, 1);
    layout->addLayout(typeRow);
    connect(typePicker_, &SegmentedControl::segmentRequested, this,
            [this](int index) { setPatchType(kAllTypes[std::clamp(index, 0, 2)]); });

    forms_ = new QStackedWidget;
    // Pages are added in PatchType order, since refresh() uses the enum value as the page index.
    forms_->addWidget(buildArtNetForm());
    forms_->addWidget(buildSacnForm());
    forms_->addWidget(buildUsbForm());
    auto* scroll = new QScrollArea;
    scroll->setWidget(forms_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // This must come after setWidget(), which turns the background fill on for the widget it
    // receives.
    forms_->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    validationLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText);
    validationLabel_->setWordWrap(true);
    layout->addWidget(validationLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    addButton_ = new QPushButton(QStringLiteral("Add"));
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(cancelButton_);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(addButton_);
    // Cancel would otherwise become the default button when focused; this way Enter keeps pressing
    // "Add".
    cancelButton_->setAutoDefault(false);
    addButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(addButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (onCancel_)
            onCancel_();
    });
    connect(addButton_, &QPushButton::clicked, this, [this] { addAction(); });

    // Runs last because it dereferences widgets from all three forms as well as the validation
    // label.
    refresh();
}

QWidget* AddPatchSheet::buildArtNetForm() {
    auto* form = new QWidget;
    auto* layout = formLayout(form);
    layout->addWidget(caption(QStringLiteral("Destination IP")));
    // The prefilled address passes validation, so an Art-Net output can be added without typing
    // anything.
    artNetHost_ = new QLineEdit(QStringLiteral("255.255.255.255"));
    artNetHost_->setPlaceholderText(QStringLiteral("e.g. 255.255.255.255 or 2.255.255.255"));
    applyFieldStyle(artNetHost_);
    layout->addWidget(artNetHost_);
    layout->addSpacing(4);
    layout->addWidget(caption(QStringLiteral("Art-Net Universe (0–32767)")));
    artNetUniverse_ = stepper(0, 32767, 0);
    layout->addWidget(artNetUniverse_, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    artNetBroadcast_ = new QCheckBox(QStringLiteral("Broadcast"));
    artNetBroadcast_->setFont(themeFont(FontToken::body));
    artNetBroadcast_->setChecked(true);
    layout->addWidget(artNetBroadcast_);
    layout->addWidget(
        caption(QStringLiteral("Broadcast sends to every node on the subnet. Unicast sends only to the "
                               "entered IP.")));
    artNetWarning_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::warning);
    artNetWarning_->setWordWrap(true);
    layout->addWidget(artNetWarning_);
    layout->addStretch(1);
    // Connected only after setChecked(true): a toggle at that point would run refresh() while the
    // sACN and USB widgets are still null.
    connect(artNetBroadcast_, &QCheckBox::toggled, this, [this] { refresh(); });
    return form;
}

QWidget* AddPatchSheet::buildSacnForm() {
    auto* form = new QWidget;
    auto* layout = formLayout(form);
    layout->addWidget(caption(QStringLiteral("sACN Universe (1–63999)")));
    // The stepper's limits keep universe 0 and anything above 63999 out, so validationMessage()
    // has no rule for numbers.
    sacnUniverse_ = stepper(1, 63999, 1);
    layout->addWidget(sacnUniverse_, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(caption(QStringLiteral("Priority (0–200)")));
    sacnPriority_ = stepper(0, 200, 100);
    layout->addWidget(sacnPriority_, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    sacnUseUnicast_ = new QCheckBox(QStringLiteral("Unicast to specific host"));
    sacnUseUnicast_->setFont(themeFont(FontToken::body));
    layout->addWidget(sacnUseUnicast_);
    sacnUnicastHost_ = new QLineEdit;
    sacnUnicastHost_->setPlaceholderText(QStringLiteral("Unicast host (e.g. 10.0.0.42)"));
    applyFieldStyle(sacnUnicastHost_);
    layout->addWidget(sacnUnicastHost_);
    // Starts empty; refresh() writes the address for the current universe and hides the line while
    // unicast is on.
    multicastLine_ = caption(QString());
    layout->addWidget(multicastLine_);
    layout->addStretch(1);
    connect(sacnUseUnicast_, &QCheckBox::toggled, this, [this] { refresh(); });
    // Keeps the shown multicast address in step with the universe as it is edited.
    connect(sacnUniverse_, &QSpinBox::valueChanged, this, [this] { refresh(); });
    return form;
}

QWidget* AddPatchSheet::buildUsbForm() {
    auto* form = new QWidget;
    auto* layout = formLayout(form);
    layout->addWidget(caption(QStringLiteral("Device")));
    usbDeviceId_ = new QLineEdit(QStringLiteral("auto"));
    usbDeviceId_->setPlaceholderText(QStringLiteral("auto"));
    applyFieldStyle(usbDeviceId_);
    layout->addWidget(usbDeviceId_);
    layout->addSpacing(4);
    layout->addWidget(caption(QStringLiteral("Protocol")));
    usbProtocol_ = new QComboBox;
    usbProtocol_->setFont(themeFont(FontToken::body));
    for (DMXProtocolType type : {DMXProtocolType::dmxUSBPro, DMXProtocolType::openDMX}) {
        const std::string_view name = enumName(type);
        // The name is passed with its length because a string_view need not end in a null
        // character. The enum value is stored as item data, so buildPatch() depends on neither the
        // label nor the position in the list.
        usbProtocol_->addItem(QString::fromUtf8(name.data(), qsizetype(name.size())), int(type));
    }
    layout->addWidget(usbProtocol_, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    layout->addWidget(
        caption(QStringLiteral("Only one USB output is supported per computer for now; \"auto\" picks "
                               "the first detected interface.")));
    // The text never changes; refresh() shows or hides it according to the flag given to the
    // constructor.
    usbWarning_ = new ThemedLabel(QStringLiteral("A USB output is already configured. Remove it before adding another "
                                                 "— a single DMX line can't drive two universes."),
                                  FontToken::caption, ColorToken::warning);
    usbWarning_->setWordWrap(true);
    layout->addWidget(usbWarning_);
    layout->addStretch(1);
    return form;
}

void AddPatchSheet::reject() {
    // Escape and closing the window dismiss the sheet like "Cancel": the owner closes it.
    if (onCancel_)
        onCancel_();
    else
        QDialog::reject();
}

void AddPatchSheet::setPatchType(PatchType type) {
    const bool changed = type != patchType_;
    patchType_ = type;
    refresh();
    // Requesting the kind already chosen leaves the focus where it is. Before the sheet is
    // visible, moving the focus is left to showEvent().
    if (changed && isVisible())
        focusFirstField();
}

void AddPatchSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusFirstField();
}

void AddPatchSheet::focusFirstField() {
    // The casts give the branches of the conditional a common type, as the fields are line edits
    // and a spin box.
    QWidget* field = patchType_ == PatchType::artNet ? static_cast<QWidget*>(artNetHost_)
                     : patchType_ == PatchType::sacn ? static_cast<QWidget*>(sacnUniverse_)
                                                     : static_cast<QWidget*>(usbDeviceId_);
    field->setFocus(Qt::OtherFocusReason);
    // Line edits and spin boxes each have their own selectAll() with no shared base declaring it,
    // hence the two casts.
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->selectAll();
    else if (auto* spin = qobject_cast<QSpinBox*>(field))
        spin->selectAll();
}

// Derives the display from patchType_, the toggles, the universe and validationError_. It doesn't
// validate: it shows the result that addAction() stored last.
void AddPatchSheet::refresh() {
    typePicker_->setCurrentIndex(int(patchType_));
    forms_->setCurrentIndex(int(patchType_));
    artNetWarning_->setText(artNetBroadcast_->isChecked()
                                ? QStringLiteral("Broadcast crosses every device on the local segment. Use a venue or "
                                                 "VLAN that you control.")
                                : QStringLiteral("Unicast goes only to the IP above. Confirm the receiver address and "
                                                 "that no firewall blocks UDP 6454."));
    const bool unicast = sacnUseUnicast_->isChecked();
    sacnUnicastHost_->setVisible(unicast);
    const auto universe = unsigned(sacnUniverse_->value());
    multicastLine_->setText(QStringLiteral("Multicast destination: 239.255.") + QString::number(universe >> 8)
                            + QLatin1Char('.') + QString::number(universe & 255u));
    multicastLine_->setVisible(!unicast);
    usbWarning_->setVisible(usbAlreadyConfigured_);
    validationLabel_->setText(validationError_.value_or(QString()));
    validationLabel_->setVisible(validationError_.has_value());
}

QString AddPatchSheet::trimmed(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) {
        // The category test also catches Unicode spaces such as the no-break space, which pasted
        // text can contain.
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

bool AddPatchSheet::isIPv4(const QString& text) {
    in_addr address{};
    // inet_pton returns 1 only for a complete address, so "10.0.0" and host names fail. The parsed
    // address is discarded; callers keep the text.
    return inet_pton(AF_INET, text.toUtf8().constData(), &address) == 1;
}

// Reads the widgets as they are now and checks only the chosen kind, so a bad entry on another
// page doesn't block adding. Nothing is stored or shown here.
std::optional<QString> AddPatchSheet::validationMessage() const {
    switch (patchType_) {
        case PatchType::artNet: {
            const QString host = trimmed(artNetHost_->text());
            if (host.isEmpty())
                return QStringLiteral("Destination IP is required.");
            if (!isIPv4(host))
                return QStringLiteral(
                    "Destination IP must be a dotted-quad IPv4 (e.g. 255.255.255.255 or 2.255.255.255).");
            return std::nullopt;
        }
        case PatchType::sacn: {
            // Text left in the hidden host field is ignored while unicast is off.
            if (!sacnUseUnicast_->isChecked())
                return std::nullopt;
            const QString host = trimmed(sacnUnicastHost_->text());
            if (host.isEmpty())
                return QStringLiteral("Unicast host is required when unicast is enabled.");
            if (!isIPv4(host))
                return QStringLiteral("Unicast host must be a dotted-quad IPv4.");
            return std::nullopt;
        }
        case PatchType::usb:
            // Tested before the device id, since no id could make a second USB output acceptable.
            if (usbAlreadyConfigured_)
                return QStringLiteral(
                    "Only one USB output is supported per computer. Remove the existing USB output first.");
            if (trimmed(usbDeviceId_->text()).isEmpty())
                return QStringLiteral("Device id is required (use \"auto\" to pick the first available).");
            return std::nullopt;
    }
    return std::nullopt;
}

// Builds from the current widgets without validating, so the result is meaningful only when
// validationMessage() returns nothing. Host and device texts are trimmed exactly as in validation,
// so the text that was checked is the text that goes into the patch.
UniverseOutputPatch AddPatchSheet::buildPatch() const {
    if (patchType_ == PatchType::artNet)
        return UniverseOutputPatch::artNet(trimmed(artNetHost_->text()).toStdString(), artNetBroadcast_->isChecked(),
                                           std::uint16_t(std::clamp(artNetUniverse_->value(), 0, 65535)));
    if (patchType_ == PatchType::sacn) {
        // Stays without a value when unicast is off, which keeps multicast apart from an empty
        // host.
        std::optional<std::string> host;
        if (sacnUseUnicast_->isChecked())
            host = trimmed(sacnUnicastHost_->text()).toStdString();
        // The steppers already hold narrower ranges; the clamps guard the conversions to 16 and 8
        // bits, where a larger value would wrap: 256 would become priority 0.
        return UniverseOutputPatch::sacn(std::uint16_t(std::clamp(sacnUniverse_->value(), 0, 65535)),
                                         std::uint8_t(std::clamp(sacnPriority_->value(), 0, 255)), std::move(host));
    }
    // Any kind other than Art-Net and sACN ends up here. The protocol is the integer stored with
    // the selected item, cast back to its enum.
    return UniverseOutputPatch::usb(trimmed(usbDeviceId_->text()).toStdString(),
                                    DMXProtocolType(usbProtocol_->currentData().toInt()));
}

void AddPatchSheet::addAction() {
    validationError_ = validationMessage();
    const UniverseOutputPatch patch = buildPatch();
    // The owner is asked only about a patch that passed the form's own rules, and its message is
    // then displayed in the same way.
    if (!validationError_ && refusal_)
        validationError_ = refusal_(patch);
    // Refreshing before the callback shows a new message or clears an old one while the sheet is
    // still in place, as the owner may close it from onSave_.
    refresh();
    if (validationError_)
        return;
    if (onSave_)
        onSave_(patch);
}

QString AddPatchSheet::subtitleText() const {
    return subtitle_->text();
}
QString AddPatchSheet::artNetWarningText() const {
    return artNetWarning_->text();
}
QString AddPatchSheet::multicastText() const {
    // isHidden() reports only whether the label itself was hidden. isVisible() would also be false
    // while the sheet is not shown or another page is in front, so the text could not be read
    // then.
    return multicastLine_->isHidden() ? QString() : multicastLine_->text();
}
QWidget* AddPatchSheet::usbWarning() const {
    return usbWarning_->isHidden() ? nullptr : usbWarning_;
}
QWidget* AddPatchSheet::validationLabel() const {
    return validationLabel_->isHidden() ? nullptr : validationLabel_;
}

}  // namespace velumbra
