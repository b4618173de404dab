/*
 * Answers HTTP calls from a queue of scripted steps. data() and upload() build an Exchange and
 * hand it to run(), which records it, takes one step through nextStep() and then waits, throws or
 * returns the reply as that step says. With the queue empty, the fallback computes the reply. The
 * mutex guards the script, the fallback and the record, and is released before a call suspends or
 * runs the fallback, so a waiting transfer holds up no other.
 */
#include "platform/fake/FakeHttpTransport.hpp"

#include "base/async/Sleep.hpp"

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace murla {

namespace {

// Waits on the task's executor whatever happens to the task: the wind-down of a transfer that
// has already been told to stop.
class UncancellableDelay {
public:
    explicit UncancellableDelay(Executor::Duration delay) : delay_(delay) {}
    bool await_ready() const noexcept { return delay_ <= Executor::Duration::zero(); }
    template <detail::TaskPromiseType Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) const {
        // Posts the resumption straight to the executor, because sleepFor() would throw
        // CancellationError in a cancelled task. The coroutine frame has to stay alive until the
        // callback runs.
        handle.promise().context.executor->postAfter(delay_,
                                                     [handle] { detail::resumeCoroutine(handle); });
    }
    void await_resume() const noexcept {}

private:
    Executor::Duration delay_;
};

} // namespace

void FakeHttpTransport::reply(int statusCode, std::string body, HttpHeaders headers,
                              Duration after) {
    replyWith(HttpReply{toBytes(body), HttpResponse{statusCode, std::move(headers)}}, after);
}

void FakeHttpTransport::replyWith(HttpReply reply, Duration after) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::make_shared<Step>(
        Step{Step::Kind::reply, std::move(reply), UrlError::Case::unknown, after}));
}

void FakeHttpTransport::fail(UrlError::Case failure, Duration after) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::make_shared<Step>(Step{Step::Kind::fail, {}, failure, after}));
}

void FakeHttpTransport::hang(Duration linger) {
    std::lock_guard lock(mutex_);
    // For a hang the step's delay carries the linger, which counts from the cancellation and not
    // from the start of the call.
    steps_.push_back(
        std::make_shared<Step>(Step{Step::Kind::hang, {}, UrlError::Case::cancelled, linger}));
}

void FakeHttpTransport::setFallback(std::function<HttpReply(const HttpRequest&)> fallback) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
}

std::vector<FakeHttpTransport::Exchange> FakeHttpTransport::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

std::size_t FakeHttpTransport::pendingSteps() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
}

Task<HttpReply> FakeHttpTransport::data(HttpRequest request) {
    Exchange exchange{std::move(request), std::nullopt, std::nullopt};
    co_return co_await run(std::move(exchange));
}

Task<HttpReply> FakeHttpTransport::upload(HttpRequest request, std::filesystem::path file) {
    std::ifstream in(file, std::ios::binary);
    // Thrown before run(), so a file that cannot be opened leaves no recorded exchange and uses up
    // no step.
    if (!in) {
        throw UrlError(UrlError::Case::fileDoesNotExist);
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    Exchange exchange{std::move(request), file, contents.str()};
    co_return co_await run(std::move(exchange));
}

std::shared_ptr<FakeHttpTransport::Step> FakeHttpTransport::nextStep(const HttpRequest& request) {
    std::function<HttpReply(const HttpRequest&)> fallback;
    {
        std::lock_guard lock(mutex_);
        if (!steps_.empty()) {
            auto step = steps_.front();
            steps_.pop_front();
            return step;
        }
        // Copied out so that it runs without the lock; a fallback that called reply() would
        // otherwise lock mutex_ twice.
        fallback = fallback_;
    }
    if (!fallback) {
        throw std::logic_error("FakeHttpTransport: no scripted step left for this request");
    }
    auto step = std::make_shared<Step>();
    step->reply = fallback(request);
    return step;
}

Task<HttpReply> FakeHttpTransport::run(Exchange exchange) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before the step is chosen, so a call that then fails or hangs still appears in
        // exchanges().
        exchanges_.push_back(exchange);
    }
    const auto step = nextStep(exchange.request);
    if (step->kind == Step::Kind::hang) {
        bool cancelled = false;
        try {
            co_await sleepFor(std::chrono::hours(24 * 365));
        } catch (const CancellationError&) {
            // C++ forbids co_await inside a catch block, so the handler only sets a flag and the
            // linger is awaited after it.
            cancelled = true;
        }
        if (cancelled) {
            co_await UncancellableDelay(step->delay);
        }
        throw UrlError(UrlError::Case::cancelled);
    }
    if (step->delay > Duration::zero()) {
        bool cancelled = false;
        try {
            co_await sleepFor(step->delay);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        if (cancelled) {
            throw UrlError(UrlError::Case::cancelled);
        }
    } else if (isCancelled()) {
        // Without a delay there is no sleep to report a cancellation, so the task's state is asked
        // directly.
        throw UrlError(UrlError::Case::cancelled);
    }
    if (step->kind == Step::Kind::fail) {
        throw UrlError(step->failure);
    }
    // As a real transport ends a body that goes past the caller's limit.
    const auto& limit = exchange.request.maximumResponseBytes;
    // Only a longer body fails: with a limit of 10, a body of 10 bytes passes and one of 11
    // throws.
    if (limit && step->reply.body.size() > *limit) {
        throw UrlError(UrlError::Case::dataLengthExceedsMaximum);
    }
    // No queue entry refers to this step any more, so no later call reads the reply moved out
    // here.
    co_return std::move(step->reply);
}

} // namespace murla
