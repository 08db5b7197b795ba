#pragma once
// The state's show seam over the show manager: the manager's current show as the state needs
// it (id, name, rig template, `nameIsAuto`), its role question, renames and rig-template writes.

#include "state/app_state_seams.h"

#include <memory>

namespace velumbra {

class ShowManager;
struct FirestoreShow;

class ManagedShowService final : public ShowService {
    Q_OBJECT
public:
    explicit ManagedShowService(std::shared_ptr<ShowManager> manager, QObject* parent = nullptr);
    ~ManagedShowService() override;

    // Yes without a current show; otherwise the acting user must be an accepted collaborator
    // whose role may edit.
    bool canEditCurrentShow() const override;
    void updateRigTemplate(const std::string& showId, const RigTemplate& plan,
                           std::function<void(std::optional<std::string> error)> done) override;
    std::optional<ShowRenameRollback> renameShowLocally(const std::string& showId, const std::string& name) override;
    void restoreRename(const ShowRenameRollback& rollback) override;
    void writeShowName(const std::string& showId, const std::string& name,
                       std::function<void(std::optional<std::string> error)> done) override;
    ShowManager* manager() override { return manager_.get(); }

    static std::optional<CurrentShow> toCurrentShow(const std::optional<FirestoreShow>& show);

private:
    void follow();

    std::shared_ptr<ShowManager> manager_;
};

}  // namespace velumbra
