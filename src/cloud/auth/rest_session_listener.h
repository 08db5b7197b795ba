#pragma once
// What the REST session tells its owner (the auth manager fills it; the default does nothing).

namespace velumbra {

class RESTSessionListener {
public:
    virtual ~RESTSessionListener() = default;
    // The service refused the refresh token (expired, revoked, account disabled or deleted) and
    // the session has been cleared. Main thread.
    virtual void sessionRefused() {}
};

}  // namespace velumbra
