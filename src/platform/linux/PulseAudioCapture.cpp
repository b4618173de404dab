#include "platform/linux/PulseAudioCapture.hpp"

#include "base/async/BlockingCheck.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace murla {

namespace {

constexpr const char* kClientName = "Murla";

} // namespace

// Everything that lives on the client library's thread. Its callbacks reach it through the
// userdata pointer; it outlives them because its teardown ends the thread before it is
// destroyed. The connection to the server (the thread and the context) outlives a take: the next
// take only opens a stream on it, which saves the connection's round trips at every press.
struct PulseAudioCapture::Session {
    MainThread& main;
    std::weak_ptr<bool> owner;
    Signal<>* changed = nullptr;
    Consumer consumer;

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* deadline = nullptr;
    bool timedOut = false;
    AudioFormat format;
    // Set once the stream runs; cleared by stop() before the stream goes, so that its own
    // disconnect is not reported as a device change.
    std::atomic<bool> delivering{false};
    std::atomic<bool> changeReported{false};
    // What a callback of ours threw (the consumer, most likely): the library must never see an
    // exception, so it is kept here and thrown by stop(). Loop lock held.
    std::exception_ptr failure;

    Session(MainThread& m, std::weak_ptr<bool> o, Signal<>* c)
        : main(m), owner(std::move(o)), changed(c) {}

    ~Session() { tearDown(); }

    void reportConfigurationChange() {
        if (!delivering.load() || changeReported.exchange(true)) {
            return;
        }
        main.post([owner = owner, changed = changed] {
            if (const auto alive = owner.lock(); alive && *alive) {
                changed->emit();
            }
        });
    }

    // Runs a callback's work so that nothing it throws reaches the library: the first exception
    // is kept, the stream is corked and deliveries end, and the owner hears of it as a change.
    template <class Work> void guarded(Work&& work) noexcept {
        try {
            work();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
            if (stream) {
                if (pa_operation* corking = pa_stream_cork(stream, 1, nullptr, nullptr)) {
                    pa_operation_unref(corking);
                }
            }
            try {
                reportConfigurationChange();
            } catch (...) {
                // Nothing is left to tell it with; stop() still throws the kept failure.
            }
            delivering = false;
        }
    }

    static void onContextState(pa_context* context, void* userdata) noexcept {
        auto* self = static_cast<Session*>(userdata);
        self->guarded([&] {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                self->reportConfigurationChange();
            }
        });
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onStreamState(pa_stream* stream, void* userdata) noexcept {
        auto* self = static_cast<Session*>(userdata);
        self->guarded([&] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                self->reportConfigurationChange();
            }
        });
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // The default source changed under us, or ours went away and the server moved the stream.
    static void onStreamMoved(pa_stream*, void* userdata) noexcept {
        auto* self = static_cast<Session*>(userdata);
        self->guarded([&] { self->reportConfigurationChange(); });
    }

    static void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                           void* userdata) noexcept {
        auto* self = static_cast<Session*>(userdata);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onReadable(pa_stream* stream, size_t, void* userdata) noexcept {
        auto* self = static_cast<Session*>(userdata);
        const std::size_t frameBytes = sizeof(float) * self->format.channelCount;
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // A hole in the stream (data == nullptr) carries no samples; skip it.
            if (data && self->delivering.load() && frameBytes > 0) {
                CapturedAudio audio;
                audio.samples = static_cast<const float*>(data);
                audio.frameCount = bytes / frameBytes;
                audio.format = self->format;
                if (audio.frameCount > 0) {
                    self->guarded([&] { self->consumer(audio); });
                }
            }
            pa_stream_drop(stream);
        }
    }

    // Waits on the loop (lock held) until `ready` answers true or false, or the deadline passes.
    template <class Ready> bool waitFor(Ready ready) {
        while (true) {
            if (const auto answer = ready(); answer.has_value()) {
                return *answer;
            }
            if (timedOut) {
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
    }

    // Loop lock held: the stream goes, the connection stays. No callback of the stream runs
    // once this is back, so the consumer can go too. Returns what a callback threw.
    std::exception_ptr closeStream() {
        delivering = false;
        if (deadline) {
            pa_threaded_mainloop_get_api(loop)->time_free(deadline);
            deadline = nullptr;
        }
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        consumer = nullptr;
        return std::exchange(failure, nullptr);
    }

    // Whether the connection made for an earlier take still serves a new one (the server may
    // have gone or restarted since).
    bool connectionReady() {
        if (!loop || !context) {
            return false;
        }
        pa_threaded_mainloop_lock(loop);
        const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop);
        return ready;
    }

    void tearDown() {
        if (!loop) {
            return;
        }
        pa_threaded_mainloop_lock(loop);
        (void)closeStream();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
};

PulseAudioCapture::PulseAudioCapture(MainThread& main) : PulseAudioCapture(main, Options{}) {}

PulseAudioCapture::PulseAudioCapture(MainThread& main, Options options)
    : main_(main), options_(options) {}

PulseAudioCapture::~PulseAudioCapture() {
    *alive_ = false;
    try {
        stop();
    } catch (...) {
        // A consumer's failure that nobody asked for by stopping: the capture is gone either way.
    }
}

bool PulseAudioCapture::isRunning() const {
    return running_.load();
}

void PulseAudioCapture::connect() {
    auto session = std::make_unique<Session>(main_, alive_, &configurationChanged_);
    Session& s = *session;
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop) {
        throw AudioCaptureError::startFailed("cannot create the audio client");
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(s.loop);
    s.context = pa_context_new(api, kClientName);
    if (!s.context) {
        throw AudioCaptureError::startFailed("cannot create the audio client");
    }
    pa_context_set_state_callback(s.context, &Session::onContextState, &s);
    // Never start a sound server of our own: no server means no microphone.
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw AudioCaptureError::deviceUnavailable(
            std::string("the sound server is not reachable: ") +
            pa_strerror(pa_context_errno(s.context)));
    }

    pa_threaded_mainloop_lock(s.loop);
    if (pa_threaded_mainloop_start(s.loop) < 0) {
        pa_threaded_mainloop_unlock(s.loop);
        throw AudioCaptureError::startFailed("cannot start the audio client");
    }
    const auto timeoutMicros =
        static_cast<pa_usec_t>(std::chrono::microseconds(options_.startTimeout).count());
    s.timedOut = false;
    s.deadline = pa_context_rttime_new(s.context, pa_rtclock_now() + timeoutMicros,
                                       &Session::onDeadline, &s);
    const bool connected = s.waitFor([&]() -> std::optional<bool> {
        const pa_context_state_t state = pa_context_get_state(s.context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return false;
        }
        return std::nullopt;
    });
    pa_threaded_mainloop_get_api(s.loop)->time_free(s.deadline);
    s.deadline = nullptr;
    if (!connected) {
        const std::string reason =
            s.timedOut ? "timed out" : pa_strerror(pa_context_errno(s.context));
        pa_threaded_mainloop_unlock(s.loop);
        throw AudioCaptureError::deviceUnavailable("the sound server is not reachable: " + reason);
    }
    pa_threaded_mainloop_unlock(s.loop);
    session_ = std::move(session);
}

void PulseAudioCapture::start(Consumer consumer) {
    checkMayBlock("PulseAudioCapture::start");
    if (running_.load()) {
        throw AudioCaptureError::alreadyRunning();
    }
    if (session_ && !session_->connectionReady()) {
        session_.reset();
    }
    if (!session_) {
        connect();
    }
    try {
        openStream(std::move(consumer));
    } catch (...) {
        // A connection that failed a stream is not trusted with the next one.
        session_.reset();
        throw;
    }
    running_ = true;
}

void PulseAudioCapture::openStream(Consumer consumer) {
    Session& s = *session_;
    pa_threaded_mainloop_lock(s.loop);
    s.consumer = std::move(consumer);
    s.failure = nullptr;
    s.changeReported = false;
    s.timedOut = false;
    const auto timeoutMicros =
        static_cast<pa_usec_t>(std::chrono::microseconds(options_.startTimeout).count());
    s.deadline = pa_context_rttime_new(s.context, pa_rtclock_now() + timeoutMicros,
                                       &Session::onDeadline, &s);

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(options_.sampleRate);
    spec.channels = 1;
    s.stream = pa_stream_new(s.context, "Dictation", &spec, nullptr);
    if (!s.stream) {
        pa_threaded_mainloop_unlock(s.loop);
        throw AudioCaptureError::startFailed("cannot create the recording stream");
    }
    pa_stream_set_state_callback(s.stream, &Session::onStreamState, &s);
    pa_stream_set_read_callback(s.stream, &Session::onReadable, &s);
    pa_stream_set_moved_callback(s.stream, &Session::onStreamMoved, &s);

    // Without a fragment size the server batches about two seconds of audio per delivery.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(std::chrono::microseconds(options_.fragment).count()), &spec));
    if (pa_stream_connect_record(s.stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        const std::string reason = pa_strerror(pa_context_errno(s.context));
        pa_threaded_mainloop_unlock(s.loop);
        throw AudioCaptureError::startFailed("cannot start recording: " + reason);
    }
    const bool streaming = s.waitFor([&]() -> std::optional<bool> {
        const pa_stream_state_t state = pa_stream_get_state(s.stream);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        return std::nullopt;
    });
    if (!streaming) {
        // The usual reason is a server without any input device.
        const std::string reason =
            s.timedOut ? "timed out" : pa_strerror(pa_context_errno(s.context));
        pa_threaded_mainloop_unlock(s.loop);
        throw AudioCaptureError::deviceUnavailable("no input device: " + reason);
    }
    pa_threaded_mainloop_get_api(s.loop)->time_free(s.deadline);
    s.deadline = nullptr;
    if (const pa_sample_spec* actual = pa_stream_get_sample_spec(s.stream)) {
        s.format = AudioFormat{static_cast<double>(actual->rate), actual->channels};
    } else {
        s.format = AudioFormat{options_.sampleRate, 1};
    }
    s.delivering = true;
    pa_threaded_mainloop_unlock(s.loop);
}

void PulseAudioCapture::stop() {
    if (!running_.load()) {
        return;
    }
    checkMayBlock("PulseAudioCapture::stop");
    running_ = false;
    Session& s = *session_;
    pa_threaded_mainloop_lock(s.loop);
    const std::exception_ptr failure = s.closeStream();
    pa_threaded_mainloop_unlock(s.loop);
    if (failure) {
        // The take ended on a failure of ours: the next one starts on a fresh connection.
        session_.reset();
        std::rethrow_exception(failure);
    }
}

} // namespace murla
