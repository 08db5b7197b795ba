#pragma once
// The semantic test tool's first page: every library profile, grouped by category and sorted
// by name; choosing one puts it under test and opens its detail panel.

#include <QWidget>

#include <map>
#include <string>

class QVBoxLayout;

namespace velumbra {

class AppState;
class FixtureProfile;
class SemanticTestRow;
class SemanticTestState;

class SemanticTestFixtureListView : public QWidget {
    Q_OBJECT
public:
    SemanticTestFixtureListView(AppState& state, SemanticTestState& testState, QWidget* parent = nullptr);

    void selectProfile(const FixtureProfile& profile);
    // The row of a profile (null when not listed).
    SemanticTestRow* row(const std::string& profileId) const;
    // The category headings in order, as shown.
    QStringList headings() const;
    // Profile ids in list order.
    std::vector<std::string> listedProfileIds() const;

private:
    void rebuild();
    void refreshSelection();

    AppState& state_;
    SemanticTestState& testState_;
    QVBoxLayout* groups_ = nullptr;
    QWidget* groupsHost_ = nullptr;
    std::map<std::string, SemanticTestRow*> rows_;
    std::vector<std::string> order_;
    QStringList headings_;
};

}  // namespace velumbra
