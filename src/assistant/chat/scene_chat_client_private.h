#pragma once
// The state of one send and of one request attempt, shared by the loop and the request code.

#include "assistant/chat/scene_chat_client.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

namespace velumbra {

struct SceneChatClient::Send {
    ApplyAction apply;
    Completion completion;
    bool finished = false;
    double startTime = 0;
    std::int64_t iteration = 0;
    std::int64_t unproductive = 0;
    int maxTokens = 4096;
    SceneChatResponse response;  // accumulated text, sums, descriptions, records
    std::shared_ptr<Attempt> attempt;
    DelayedTaskScheduler::TaskId waitTask = 0;  // a back-off
};

struct SceneChatClient::Attempt {
    int n = 0;
    QUrl url;
    QByteArray body;
    QByteArray key;
    RequestDone done;
    QPointer<QNetworkReply> reply;
    QPointer<QNetworkAccessManager> ownManager;  // a retry's own manager
    DelayedTaskScheduler::TaskId transferTimer = 0;
    DelayedTaskScheduler::TaskId overallTimer = 0;
    bool timedOut = false;
    bool tooLarge = false;
};

// A back-off factor drawn uniformly from 0.75 to 1.25.
double sceneChatJitter();

}  // namespace velumbra
