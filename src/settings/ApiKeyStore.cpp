#include "settings/ApiKeyStore.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace {

// A worker waits this long for the first read, then goes on without a keyring key (a prompt the
// user leaves open must not hold requests forever).
constexpr std::chrono::seconds firstReadWait(30);

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

ApiKeyStore::ApiKeyStore(std::unique_ptr<Keyring> keyring, Background& background, MainQueue& mainQueue,
                         QObject* parent)
    : QObject(parent), keyring_(std::move(keyring)), background_(background), posts_(mainQueue)
{
    if (!keyring_)
        return;
    state_ = State::loading;
    // A key stored while the read runs is written by the same job once the read is over, so
    // keyring calls run one at a time, in the order they were made.
    startJob([this] {
        if (finishLoad(keyring_->readKey()))
            writePending();
    });
}

ApiKeyStore::~ApiKeyStore()
{
    for (const auto& job : jobs_)
        job->wait();
}

void ApiKeyStore::startJob(std::function<void()> work)
{
    jobs_.removeIf([](const auto& job) { return job->finished(); });
    jobs_.append(background_.run(std::move(work)));
}

ApiKeyStore::State ApiKeyStore::state() const
{
    std::lock_guard locker(lock_);
    return state_;
}

QString ApiKeyStore::key() const
{
    std::lock_guard locker(lock_);
    return key_;
}

QString ApiKeyStore::error() const
{
    std::lock_guard locker(lock_);
    return error_;
}

bool ApiKeyStore::finishLoad(const Keyring::Read& read)
{
    bool writeNext = false;
    {
        std::lock_guard locker(lock_);
        if (read.available) {
            state_ = State::ready;
            if (!storedBeforeLoad_)
                key_ = read.key;
            error_.clear();
        } else {
            state_ = State::unavailable;
            error_ = read.error;
        }
        writeNext = writing_;
        loaded_.notify_all();
    }
    posts_.post([this] {
        const auto callbacks = std::exchange(onLoaded_, {});
        for (const auto& done : callbacks)
            done();
        Q_EMIT changed();
    });
    return writeNext;
}

void ApiKeyStore::whenLoaded(std::function<void()> done)
{
    if (state() == State::loading) {
        onLoaded_.append(std::move(done)); // the queued end of the load runs after this
        return;
    }
    posts_.post(std::move(done));
}

void ApiKeyStore::store(const QString& key)
{
    std::unique_lock locker(lock_);
    key_ = key;
    if (state_ == State::loading)
        storedBeforeLoad_ = true;
    if (!keyring_ || state_ == State::unavailable)
        return;
    pending_ = key;
    if (writing_)
        return;
    writing_ = true;
    if (state_ == State::loading)
        return; // written once the read is over
    locker.unlock();
    startJob([this] { writePending(); });
}

void ApiKeyStore::writePending()
{
    for (;;) {
        QString key;
        {
            std::lock_guard locker(lock_);
            if (!pending_) {
                writing_ = false;
                idle_.notify_all();
                break;
            }
            key = *std::exchange(pending_, std::nullopt);
        }
        QString failure;
        const bool written = keyring_->writeKey(key, &failure);
        std::lock_guard locker(lock_);
        error_ = written ? QString() : failure;
    }
    announce();
}

void ApiKeyStore::announce()
{
    posts_.post([this] { Q_EMIT changed(); });
}

QString ApiKeyStore::keyForRequest() const
{
    std::unique_lock locker(lock_);
    if (state_ == State::loading && !onMainThread())
        loaded_.wait_for(locker, firstReadWait, [this] { return state_ != State::loading; });
    return key_;
}

bool ApiKeyStore::waitForIdle(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock locker(lock_);
    while (state_ == State::loading || writing_)
        if ((state_ == State::loading ? loaded_ : idle_).wait_until(locker, deadline) ==
            std::cv_status::timeout)
            return false;
    return true;
}
