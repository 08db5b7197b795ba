#pragma once
// The consent notice at the foot of the sign-in screen: "By signing in, you agree to our" above
// the two links "Terms of Service" and "Privacy Policy" joined by "and". The configuration sets
// the font and the plain texts' colour; the links stay accent blue and open the product's pages.

#include "ui/brand_palette.h"

#include <QFont>
#include <QWidget>

class QLabel;

namespace velumbra {

struct AuthButtonsConfig {
    QFont captionFont;
    AdaptiveColor secondaryTextColor;

    // The caption font and the secondary text colour (built once, on first use).
    static const AuthButtonsConfig& standard();
};

class AuthFooterView : public QWidget {
    Q_OBJECT
public:
    explicit AuthFooterView(AuthButtonsConfig config, QWidget* parent = nullptr);

    QLabel* agreementLabel() const { return agreement_; }
    QLabel* andLabel() const { return and_; }
    QLabel* termsLink() const { return terms_; }
    QLabel* privacyLink() const { return privacy_; }

private:
    void applyColors();

    AuthButtonsConfig config_;
    QLabel* agreement_ = nullptr;
    QLabel* and_ = nullptr;
    QLabel* terms_ = nullptr;
    QLabel* privacy_ = nullptr;
};

}  // namespace velumbra
