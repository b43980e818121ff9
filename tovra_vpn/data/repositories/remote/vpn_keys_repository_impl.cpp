/*
 * Keeps the user's VPN keys as one JSON list in the store and rewrites the whole list on each
 * change. Input is turned into a key by download or by direct parsing before the operation enters
 * the change queue and reads the list again. Reads pass a one-time migration and share a decoded
 * copy with the writes, so a save also sets what the next read sees. Expected failures travel in a
 * result pair, while a failed store write is thrown until a public method handles it or lets it
 * through.
 */
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/core/utils/heap_trim.h"
#include "async/off_loop.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"
#include "tovra_vpn/data/datasources/remote/http_error.h"
#include "tovra_vpn/data/repositories/remote/subscription_urls.h"
#include "parser/vless_parser.h"
#include "platform/error_text.h"
#include "platform/log_text.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <set>
#include <type_traits>

namespace tovra {

namespace {

constexpr const char* kRepoTag = "KeysRepo";
constexpr const char* kFetchTag = "Keys";

std::string quoted(const std::string& text) { return "\"" + outsideText(text) + "\""; }

std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

bool anyReissue(const std::vector<VlessStatic>& statics) {
    return std::any_of(statics.begin(), statics.end(), [](const VlessStatic& s) { return s.isReissueMarker(); });
}

// A set drops order and repeats, so servers a, b, b compare equal to b, a.
std::set<std::string> linksOf(const std::vector<VlessStatic>& statics) {
    std::set<std::string> links;
    for (const auto& s : statics) links.insert(s.staticLink());
    return links;
}

// Only equal sets match: a and b do not match a key holding a, b and c. Subscription keys are
// compared too, by the servers stored in them.
std::optional<VpnKey> keyWithSameStatics(const std::set<std::string>& links, const std::vector<VpnKey>& keys) {
    // Without this, input with no servers would equal any stored key that has none.
    if (links.empty()) return std::nullopt;
    for (const auto& key : keys)
        if (linksOf(key.vlessStatics()) == links) return key;
    return std::nullopt;
}

std::optional<VpnKey> keyById(const std::string& id, const std::vector<VpnKey>& keys) {
    for (const auto& key : keys)
        if (key.id() == id) return key;
    return std::nullopt;
}

std::string titleFromUrl(const std::string& link) {
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return "Subscription";
    return url.host().toStdString();
}

// Local time now, as every time the repository stores.
DateTime now() { return DateTime::now(); }

// The text is moved into the closure, so the pool thread owns what it reads and does not depend on
// this coroutine's frame.
QCoro::Task<std::vector<VlessStatic>> parsedOffLoop(std::string text) {
    auto parse = [text = std::move(text)] { return VlessParser::parseSubscription(text); };
    auto parsing = offLoop(std::move(parse));
    std::vector<VlessStatic> statics = co_await std::move(parsing);
    co_return statics;
}

// The text stored under the keys' key, exactly as the store's JSON-list
// writer makes it.
std::string encoded(const std::vector<VpnKey>& keys) {
    std::vector<nlohmann::ordered_json> objects;
    objects.reserve(keys.size());
    for (const auto& key : keys) objects.push_back(key.toJson());
    return stored_value_readers::compact(nlohmann::ordered_json(std::move(objects)));
}

}  // namespace

VpnKeysRepositoryImpl::VpnKeysRepositoryImpl(std::shared_ptr<StorageDataSource> storage, std::shared_ptr<ApiClient> api)
    : VpnKeysRepositoryImpl(std::move(storage), std::move(api), Options{}) {}

VpnKeysRepositoryImpl::VpnKeysRepositoryImpl(std::shared_ptr<StorageDataSource> storage, std::shared_ptr<ApiClient> api,
                                             Options options)
    : _storage(std::move(storage)), _api(std::move(api)), _options(options) {}

const std::vector<std::string>& VpnKeysRepositoryImpl::trustedHosts() const { return _api->config().subscriptionHosts; }

// Links with the same identity count as one subscription. The add, the duplicate check and the
// account swap compare this way; the legacy migration compares the link text itself.
std::string VpnKeysRepositoryImpl::identity(const std::string& link) const {
    return subscription_urls::identity(link, trustedHosts());
}

std::optional<VpnKey> VpnKeysRepositoryImpl::keyWithSameSubscription(const std::string& link,
                                                                     const std::vector<VpnKey>& keys) const {
    if (!subscription_urls::isSubscriptionLink(link)) return std::nullopt;
    const std::string wanted = identity(link);
    for (const auto& key : keys)
        if (key.isSubscription() && identity(*key.subscriptionLink()) == wanted) return key;
    return std::nullopt;
}

// ---- the stored list ----

QCoro::Task<void> VpnKeysRepositoryImpl::migrated() {
    if (_migrated) co_return;
    // The first caller runs the migration while holding the turn; everyone
    // else waits for it and finds it done.
    auto turn = co_await _migration.enter();
    // Checked again, because another caller may have finished the migration while this one waited.
    if (turn.gone() || _migrated) co_return;
    co_await migrateLegacyKeys();
    // Set only after the migration returns: if it throws, the flag stays false and the next reader
    // tries again.
    _migrated = true;
}

QCoro::Task<VpnKeysRepositoryImpl::StoredPtr> VpnKeysRepositoryImpl::readStored() {
    co_await migrated();
    StoredPtr list = co_await readStoredNow(false);
    co_return list;
}

// A key that fails to decode is skipped and its exception kept. With three objects of which the
// second throws, the list holds two keys, errors holds one, and unreadable holds the whole text.
// Text that is not a list of objects gives no keys and no errors, only unreadable.
VpnKeysRepositoryImpl::Decoded VpnKeysRepositoryImpl::decoded(std::string text, bool keepText) {
    Decoded out;
    auto list = std::make_shared<StoredList>();
    const std::optional<std::string> held = std::move(text);
    if (const auto objects = stored_value_readers::jsonObjectListOf(held)) {
        list->keys.reserve(objects->size());
        for (const auto& object : *objects) {
            try {
                list->keys.push_back(VpnKey::fromJson(object));
            } catch (...) {
                out.errors.push_back(std::current_exception());
            }
        }
        if (!out.errors.empty()) list->unreadable = held;
    } else {
        list->unreadable = held;
    }
    if (keepText) out.text = *held;
    out.list = std::move(list);
    return out;
}

QCoro::Task<VpnKeysRepositoryImpl::StoredPtr> VpnKeysRepositoryImpl::readStoredNow(bool quiet) {
    // Decoded again only when the store holds a value other than the last one
    // this repository read or wrote; with revisions the text is not even
    // copied out to find that.
    const std::optional<std::uint64_t> revision = _storage->revision(kKeysKey);
    // Held locally, as _decoded may be replaced during the awaits below while this list is still
    // needed.
    std::shared_ptr<const Decoded> known = _decoded;
    const bool unchanged = revision && known && known->revision == revision;
    if (!unchanged) {
        std::optional<std::string> text = co_await _storage->getString(kKeysKey);
        if (!text || text->empty()) co_return std::make_shared<const StoredList>();
        // With revisions, coming this far means the known list does not carry the current one.
        // Without them, only a text that differs is decoded again.
        if (revision || !known || known->text != *text) {
            const auto before = _decoded;
            auto decode = [text = std::move(*text), keepText = !revision]() mutable {
                // The parse of a long list leaves its document freed in this
                // thread's arena, several times the list's size.
                const std::size_t size = text.size();
                Decoded made = decoded(std::move(text), keepText);
                heap_trim::releaseFreedMemoryAfter(size);
                return made;
            };
            auto decoding = offLoop(std::move(decode));
            Decoded fresh = co_await std::move(decoding);
            // Read before the text: a later change gives another revision.
            fresh.revision = revision;
            known = std::make_shared<const Decoded>(std::move(fresh));
            // A save or another read may have set a newer list during the decoding; that one
            // stays, and this caller still gets the list it decoded.
            if (_decoded == before) _decoded = known;
        }
    }
    if (!quiet)
        for (const auto& error : known->errors)
            AppLogger::error("Не удалось прочитать ключ из хранилища, пропускаю", kRepoTag, error);
    co_return known->list;
}

// `read` is the list the change started from, taken by reference, so the caller must hold it until
// the task ends. Outside the migration the caller must also hold the change turn, since the write
// replaces the whole stored list.
QCoro::Task<std::optional<VpnKey>> VpnKeysRepositoryImpl::saveKeys(Build build, const StoredList& read,
                                                                   std::optional<std::string> copyOut) {
    if (read.unreadable) {
        // Writing only what could be read would lose the rest for good.
        const std::string aside = kUnreadablePrefix + std::to_string(QDateTime::currentMSecsSinceEpoch());
        // Awaited first: if this write throws, the list itself is not touched. The list saved
        // below has no unreadable part, so later changes do not store another copy.
        co_await _storage->setString(aside, *read.unreadable);
        AppLogger::error("Сохранённый список ключей прочитан не полностью; прежнее значение сохранено под " + aside,
                         kRepoTag);
    }
    struct Built {
        std::shared_ptr<Decoded> decoded;
        std::optional<VpnKey> copied;
    };
    auto make = [build = std::move(build), copyOut = std::move(copyOut)] {
        auto list = std::make_shared<StoredList>();
        // Called once per save; some builds move their keys out and would give emptied ones a
        // second time.
        list->keys = build();
        Built out;
        // Must come before the list is moved away below. An id that is not in the list gives no
        // key.
        if (copyOut) out.copied = keyById(*copyOut, list->keys);
        // The same text the store's JSON-list writer would store.
        std::string text = encoded(list->keys);
        out.decoded = std::make_shared<Decoded>(Decoded{std::nullopt, std::move(text), std::move(list), {}});
        return out;
    };
    auto making = offLoop(std::move(make));
    Built built = co_await std::move(making);
    Decoded& made = *built.decoded;
    // Also tells whether the store counts revisions. Without them the text is copied and kept,
    // because the next read compares it with the stored one.
    const std::optional<std::uint64_t> before = _storage->revision(kKeysKey);
    // With revisions the text is not needed again: the store takes it.
    std::string text = before ? std::move(made.text) : made.text;
    // The store takes the value at once, as the task starts; known before
    // the write ends, as the store shows the new value at once too.
    auto writing = _storage->setString(kKeysKey, std::move(text));
    if (before) {
        const std::optional<std::uint64_t> after = _storage->revision(kKeysKey);
        // Unchanged means the store did not take it: decoded again next time.
        if (after != before) made.revision = after;
    }
    // Lets the handler below tell whether _decoded is still this list after the await.
    const std::shared_ptr<const Decoded> mine = built.decoded;
    // The list it replaces may hold the last copy of a long server list.
    releaseOffLoop(std::exchange(_decoded, std::move(built.decoded)));
    try {
        co_await std::move(writing);
    } catch (const StoreWriteError&) {
        // The store went back to what its file holds: so does what is known.
        if (_decoded == mine) _decoded.reset();
        throw;
    }
    co_return std::move(built.copied);
}

QCoro::Task<void> VpnKeysRepositoryImpl::saveKeys(std::vector<VpnKey> keys, const StoredList& read) {
    // Held through a pointer, so the const call can move the vector out and a copy of the function
    // does not copy the keys. It can give the list only once.
    auto build = [keys = std::make_shared<std::vector<VpnKey>>(std::move(keys))] { return std::move(*keys); };
    auto saving = saveKeys(std::move(build), read);
    co_await std::move(saving);
}

QCoro::Task<std::vector<VpnKey>> VpnKeysRepositoryImpl::getKeys() {
    const StoredPtr list = co_await readStored();
    co_return list->keys;
}

// ---- downloads ----

QCoro::Task<VpnKeysRepositoryImpl::BodyResult> VpnKeysRepositoryImpl::fetchSubscriptionBody(std::string link) {
    // Candidates are tried in order and the first body that is not empty wins. If all fail, the
    // last failure is returned: an error followed by an empty body gives invalidResponse, the
    // other way round subscriptionUnavailable. Each attempt has its own timeout, so three
    // candidates at the default 5000 ms can take about 15 seconds.
    const auto urls = subscription_urls::candidates(link, trustedHosts());
    const std::string host = subscription_urls::lowerHost(link);
    const bool trusted = !host.empty() && hostMatches(host, trustedHosts());
    AppLogger::debug("Subscription fetch: " + std::to_string(urls.size()) + " candidate URL(s) (host=" +
                         outsideText(host) + ", trusted=" + (trusted ? "true" : "false") + ")",
                     kFetchTag);
    FailurePtr last;
    for (const auto& url : urls) {
        const std::string shown = subscription_urls::redacted(url);
        try {
            const HttpResponse response = co_await _api->getUrl(url, _options.candidateTimeout);
            // Shared, not copied: the parse on the pool reads the body as it came.
            if (!response.body.isEmpty()) co_return BodyResult{response.body, nullptr};
            AppLogger::debug("Subscription fetch: empty body from " + outsideText(shown), kFetchTag);
            last = KeyValidationFailure::invalidResponse();
        } catch (const HttpTransportError& error) {
            const int status = error.response() ? error.response()->status : 0;
            // This status is a final answer about the subscription, so the remaining candidates
            // are not tried.
            if (status == 402) co_return BodyResult{std::nullopt, SubscriptionExpiredFailure::instance()};
            AppLogger::debug("Subscription fetch failed: " + outsideText(shown) + " — " +
                                 std::string(httpErrorKindName(error.kind())) +
                                 " status=" + (status ? std::to_string(status) : std::string("null")),
                             kFetchTag);
            last = NetworkFailure::subscriptionUnavailable();
        } catch (...) {
            AppLogger::debug("Subscription fetch failed: " + outsideText(shown) + " — " +
                                 outsideText(errorText(std::current_exception())),
                             kFetchTag);
            last = NetworkFailure::subscriptionUnavailable();
        }
    }
    co_return BodyResult{std::nullopt, last ? last : NetworkFailure::subscriptionUnavailable()};
}

// On success the list holds at least one server. The refresh relies on this: an answer that parses
// to nothing would otherwise replace the servers of a stored key with none.
QCoro::Task<VpnKeysRepositoryImpl::StaticsResult> VpnKeysRepositoryImpl::fetchStatics(std::string link) {
    auto [body, failure] = co_await fetchSubscriptionBody(std::move(link));
    if (failure) co_return StaticsResult{std::nullopt, failure};
    if (!body || body->isEmpty()) co_return StaticsResult{std::nullopt, KeyValidationFailure::invalidResponse()};
    auto parse = [body = std::move(*body)]() mutable {
        // Let go of here, on the pool, with the rest of the parse's memory.
        const QByteArray text = std::exchange(body, QByteArray());
        return VlessParser::parseSubscription(std::string_view(text.constData(), std::size_t(text.size())));
    };
    auto parsing = offLoop(std::move(parse));
    std::vector<VlessStatic> statics = co_await std::move(parsing);
    if (statics.empty()) co_return StaticsResult{std::nullopt, KeyValidationFailure::invalidResponse()};
    co_return StaticsResult{std::move(statics), nullptr};
}

// Makes a new key without touching the store, so it can run before the change turn and inside the
// migration. A subscription link is downloaded; other text is parsed as the servers themselves.
// Either the key or the failure is set, not both.
QCoro::Task<KeyResult> VpnKeysRepositoryImpl::parseKey(std::string input, std::optional<std::string> title,
                                                       std::optional<std::string> accountKeyType) {
    const std::string text = subscription_urls::extractKey(input);
    const bool titleCounts = title && !title->empty();
    VpnKey::Fields fields;
    fields.id = newId();
    fields.overrideSni = "";
    if (subscription_urls::isSubscriptionLink(text)) {
        auto [statics, failure] = co_await fetchStatics(text);
        if (failure) co_return KeyResult{std::nullopt, failure};
        if (anyReissue(*statics)) co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
        fields.title = titleCounts ? *title : titleFromUrl(text);
        fields.subscriptionLink = text;
        fields.vlessStatics = std::move(*statics);
    } else {
        auto statics = co_await parsedOffLoop(text);
        if (statics.empty()) co_return KeyResult{std::nullopt, KeyValidationFailure::invalidKey()};
        if (anyReissue(statics)) co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
        // The first title that is not empty wins: the given one, the first server's, then VPN.
        // With none given and a first server called Home, the key is called Home.
        fields.title = titleCounts ? *title : !statics.front().title().empty() ? statics.front().title() : "VPN";
        fields.vlessStatics = std::move(statics);
    }
    fields.accountKeyType = std::move(accountKeyType);
    fields.addedAt = now();
    fields.updatedAt = fields.addedAt;
    co_return KeyResult{VpnKey(std::move(fields)), nullptr};
}

// ---- operations ----

QCoro::Task<bool> VpnKeysRepositoryImpl::isDuplicate(std::string input) {
    // Nothing is downloaded here: a subscription is judged by its identity, other input by its set
    // of servers. The answer can be outdated soon after, so an add checks again once it holds the
    // change turn.
    const std::string text = subscription_urls::extractKey(input);
    const StoredPtr stored = co_await readStored();
    if (subscription_urls::isSubscriptionLink(text)) {
        if (const auto twin = keyWithSameSubscription(text, stored->keys)) {
            AppLogger::warning("Отказ: подписка уже добавлена как " + quoted(twin->title()), kRepoTag);
            co_return true;
        }
        co_return false;
    }
    const auto statics = co_await parsedOffLoop(text);
    if (statics.empty()) co_return false;
    const auto links = linksOf(statics);
    if (const auto twin = keyWithSameStatics(links, stored->keys)) {
        AppLogger::warning("Отказ по совпадению набора серверов с " + quoted(twin->title()) + " (" +
                               std::to_string(links.size()) + " шт.)",
                           kRepoTag);
        co_return true;
    }
    co_return false;
}

QCoro::Task<KeyResult> VpnKeysRepositoryImpl::addKey(std::string input, std::optional<std::string> accountKeyType,
                                                     std::optional<std::string> title) {
    try {
        KeyResult result = co_await addKeyUnguarded(std::move(input), std::move(accountKeyType), std::move(title));
        co_return std::move(result);
    } catch (const StoreWriteError& error) {
        AppLogger::error("Ключ не сохранён: хранилище не записалось", kRepoTag, error.what());
        co_return KeyResult{std::nullopt, StorageFailure::instance()};
    } catch (...) {
        AppLogger::error("Неожиданная ошибка при добавлении ключа", kRepoTag, std::current_exception());
    }
    co_return KeyResult{std::nullopt, UnknownFailure::instance()};
}

QCoro::Task<KeyResult> VpnKeysRepositoryImpl::addKeyUnguarded(std::string input,
                                                              std::optional<std::string> accountKeyType,
                                                              std::optional<std::string> title) {
    const std::string text = subscription_urls::extractKey(input);
    {
        // A stored twin already marked as reissued gives its own failure. This must come before
        // isDuplicate, which would report the same twin as a plain duplicate. The block also lets
        // go of the list before the download.
        const StoredPtr stored = co_await readStored();
        if (subscription_urls::isSubscriptionLink(text)) {
            const auto twin = keyWithSameSubscription(text, stored->keys);
            if (twin && twin->reissuedAt()) co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
        }
    }
    if (co_await isDuplicate(input)) co_return KeyResult{std::nullopt, DuplicateKeyFailure::instance()};
    auto [parsed, failure] = co_await parseKey(input, title, std::move(accountKeyType));
    if (failure) co_return KeyResult{std::nullopt, failure};
    if (!parsed) co_return KeyResult{std::nullopt, KeyValidationFailure::invalidKey()};
    const VpnKey& key = *parsed;

    // Entered after the download, so a slow server does not hold up other changes. The turn object
    // lives to the end of the function, across the second read and the write.
    auto turn = co_await _changes.enter();
    const StoredPtr stored = co_await readStored();
    if (key.isSubscription()) {
        // Another add of the same subscription may have finished meanwhile.
        if (const auto twin = keyWithSameSubscription(*key.subscriptionLink(), stored->keys)) {
            AppLogger::warning("Отказ: подписка уже добавлена как " + quoted(twin->title()), kRepoTag);
            co_return KeyResult{std::nullopt, DuplicateKeyFailure::instance()};
        }
    } else if (!key.vlessStatics().empty()) {
        const auto links = linksOf(key.vlessStatics());
        if (const auto twin = keyWithSameStatics(links, stored->keys)) {
            AppLogger::warning("Отказ по совпадению набора серверов: новый " + quoted(key.title()) + " (" +
                                   std::to_string(links.size()) + " шт.) совпал с " + quoted(twin->title()),
                               kRepoTag);
            co_return KeyResult{std::nullopt, DuplicateKeyFailure::instance()};
        }
    }
    // Taken before the move: `key` refers to parsed, which is moved from in the next statement and
    // must not be read after it.
    const std::string id = key.id();
    auto build = [stored, added = std::make_shared<VpnKey>(std::move(*parsed))] {
        std::vector<VpnKey> keys;
        keys.reserve(stored->keys.size() + 1);
        keys.insert(keys.end(), stored->keys.begin(), stored->keys.end());
        keys.push_back(std::move(*added));
        return keys;
    };
    auto saving = saveKeys(std::move(build), *stored, id);
    std::optional<VpnKey> saved = co_await std::move(saving);
    co_return KeyResult{std::move(saved), nullptr};
}

// Replaces the whole key with the same id, at its old place. If the id is gone, for example
// deleted before this change got its turn, nothing is written and the key does not come back.
QCoro::Task<void> VpnKeysRepositoryImpl::updateKey(VpnKey key) {
    auto turn = co_await _changes.enter();
    const StoredPtr stored = co_await readStored();
    const auto found = std::find_if(stored->keys.begin(), stored->keys.end(),
                                    [&](const VpnKey& k) { return k.id() == key.id(); });
    if (found == stored->keys.end()) co_return;
    std::vector<VpnKey> keys = stored->keys;
    keys[std::size_t(found - stored->keys.begin())] = std::move(key);
    co_await saveKeys(std::move(keys), *stored);
}

// An id that is not in the list still causes a write, with the same keys as before.
QCoro::Task<void> VpnKeysRepositoryImpl::deleteKey(std::string id) {
    auto turn = co_await _changes.enter();
    const StoredPtr stored = co_await readStored();
    std::vector<VpnKey> keys;
    keys.reserve(stored->keys.size());
    std::copy_if(stored->keys.begin(), stored->keys.end(), std::back_inserter(keys),
                 [&](const VpnKey& k) { return k.id() != id; });
    co_await saveKeys(std::move(keys), *stored);
}

// The servers are downloaded before the turn and then applied to the stored key, not to the one
// passed in, so a change saved during the download is kept.
QCoro::Task<KeyResult> VpnKeysRepositoryImpl::refreshKey(VpnKey key) {
    if (!key.isSubscription()) co_return KeyResult{key, nullptr};
    auto [statics, failure] = co_await fetchStatics(*key.subscriptionLink());
    if (failure) co_return KeyResult{std::nullopt, failure};

    auto turn = co_await _changes.enter();
    const StoredPtr stored = co_await readStored();
    const auto found = std::find_if(stored->keys.begin(), stored->keys.end(),
                                    [&](const VpnKey& k) { return k.id() == key.id(); });
    const bool isStored = found != stored->keys.end();
    // An index only when isStored; otherwise it equals the list's size, so saveMade must not be
    // used then.
    const auto position = std::size_t(found - stored->keys.begin());
    // A copy shares the servers.
    const VpnKey current = isStored ? *found : key;
    // The list with the key `make` gives, made and copied out off the loop.
    const auto saveMade = [&](std::function<VpnKey()> make) -> QCoro::Task<std::optional<VpnKey>> {
        // The key made must keep the id of current, since the saved copy is looked up by that id.
        // The list is held by shared pointer because this runs on the pool.
        auto build = [stored, position, make = std::move(make)] {
            std::vector<VpnKey> keys = stored->keys;
            keys[position] = make();
            return keys;
        };
        return saveKeys(std::move(build), *stored, current.id());
    };
    const auto save = [&](VpnKey changed) -> QCoro::Task<std::optional<VpnKey>> {
        return saveMade([changed = std::move(changed)] { return changed; });
    };
    if (anyReissue(*statics)) {
        // Marked once: a key already marked keeps its first moment.
        std::optional<VpnKey> marked = current.reissuedAt() ? current : current.withReissuedAt(now());
        if (isStored && !current.reissuedAt()) {
            try {
                auto saving = save(std::move(*marked));
                marked = co_await std::move(saving);
            } catch (const StoreWriteError& error) {
                AppLogger::error("Отметка перевыпуска не сохранена", kRepoTag, error.what());
                co_return KeyResult{std::nullopt, StorageFailure::instance()};
            }
        }
        AppLogger::warning("Подписка " + quoted(key.title()) + " ответила признаком перевыпуска", kRepoTag);
        // Both halves are set here, unlike in the other answers of this function: the key carries
        // the mark, and the failure tells why its servers were not renewed.
        co_return KeyResult{std::move(marked), KeyReissuedFailure::instance()};
    }
    // Pings carried over by tag and the pin matched off the loop: with many
    // servers that is a tag for each.
    auto make = [current, servers = VlessStaticList(std::move(*statics)), at = now()] {
        return current.withStatics(servers, at);
    };
    // A key that is not in the list, such as one deleted during the download, is refreshed for the
    // caller only and not stored.
    if (!isStored) {
        auto making = offLoop(std::move(make));
        VpnKey fresh = co_await std::move(making);
        co_return KeyResult{std::move(fresh), nullptr};
    }
    try {
        auto saving = saveMade(std::move(make));
        std::optional<VpnKey> saved = co_await std::move(saving);
        co_return KeyResult{std::move(saved), nullptr};
    } catch (const StoreWriteError& error) {
        AppLogger::error("Обновлённый ключ не сохранён", kRepoTag, error.what());
    }
    co_return KeyResult{std::nullopt, StorageFailure::instance()};
}

// Swaps a group of stored keys for the account's present ones, all or nothing: the downloads come
// first, and one failure ends the swap before the list is touched.
QCoro::Task<AccountKeysResult> VpnKeysRepositoryImpl::replaceAccountKeys(VpnKey oldKey,
                                                                         std::vector<TvKey> accountKeys) {
    const auto token = oldKey.subscriptionToken();
    // The group is the old key and the keys with its subscription token. Without a token it is the
    // old key alone; otherwise two missing tokens would compare as equal and pull in unrelated
    // keys.
    const auto belongs = [&](const VpnKey& k) {
        return k.id() == oldKey.id() || (token && k.subscriptionToken() == token);
    };
    // Identities not to add: those of keys outside the group, then each account link once taken.
    // The group's own are left out, since those keys are removed and may come back. With B stored
    // outside the group and account links A, B, A, only the first A is downloaded.
    std::set<std::string> seen;
    {
        const StoredPtr stored = co_await readStored();
        if (!keyById(oldKey.id(), stored->keys)) co_return AccountKeysResult{AccountKeysReplacement{}, nullptr};
        for (const auto& k : stored->keys)
            if (!belongs(k) && k.isSubscription()) seen.insert(identity(*k.subscriptionLink()));
    }
    std::vector<VpnKey> added;
    for (const auto& accountKey : accountKeys) {
        if (!seen.insert(identity(accountKey.link)).second) continue;
        auto [key, failure] = co_await parseKey(accountKey.link, accountKey.title, accountKey.type);
        if (failure || !key) {
            AppLogger::warning("Замена ключей аккаунта отменена: " + quoted(accountKey.title) + " не скачался (" +
                                   (failure ? outsideText(failure->message()) : std::string("null")) + ")",
                               kRepoTag);
            co_return AccountKeysResult{std::nullopt, failure ? failure : KeyValidationFailure::invalidKey()};
        }
        added.push_back(std::move(*key));
    }
    // With nothing to add, an old key without an account type stays stored and is reported as
    // reissued. One with a type goes on, and its group is removed with nothing in its place.
    if (added.empty() && !oldKey.accountKeyType())
        co_return AccountKeysResult{std::nullopt, KeyReissuedFailure::instance()};

    auto turn = co_await _changes.enter();
    const StoredPtr stored = co_await readStored();
    std::vector<VpnKey> removed;
    std::vector<VpnKey> keys;
    std::optional<std::size_t> position;
    for (const auto& k : stored->keys) {
        if (belongs(k)) {
            // Counted among the kept keys, at the first key of the group. Stored X, O1, Y, O2 with
            // N1, N2 added: position is 1, the kept keys are X, Y, and the result is X, N1, N2, Y.
            if (!position) position = keys.size();
            removed.push_back(k);
        } else {
            keys.push_back(k);
        }
    }
    // If no key of the group is left by now, there is no position and the new keys go to the end.
    const auto at = keys.begin() + static_cast<std::ptrdiff_t>(position.value_or(keys.size()));
    keys.insert(at, added.begin(), added.end());
    try {
        co_await saveKeys(std::move(keys), *stored);
    } catch (const StoreWriteError& error) {
        AppLogger::error("Ключи аккаунта не заменены: хранилище не записалось", kRepoTag, error.what());
        co_return AccountKeysResult{std::nullopt, StorageFailure::instance()};
    }
    AppLogger::info("Ключи аккаунта заменены: удалено " + std::to_string(removed.size()) + ", добавлено " +
                        std::to_string(added.size()),
                    kRepoTag);
    co_return AccountKeysResult{AccountKeysReplacement{std::move(removed), std::move(added)}, nullptr};
}

// ---- legacy migration ----

QCoro::Task<void> VpnKeysRepositoryImpl::migrateLegacyKeys() {
    // Turns legacy entries into new keys, appends them to the current list, then removes the old
    // value. This runs while the migration turn is held, so it must not call readStored or
    // getKeys: they would wait for the very migration that is running.
    const auto text = co_await _storage->getString(kLegacyKeysKey);
    if (!text || text->empty()) co_return;
    std::vector<VpnKey> migrated;
    // The last argument turns exceptions off: bad JSON gives a discarded value, which is checked
    // next.
    const auto legacy = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (legacy.is_discarded() || !legacy.is_array()) {
        AppLogger::error("Не удалось разобрать легаси-ключи", kRepoTag,
                         legacy.is_discarded() ? "not JSON" : "not a list");
    } else {
        for (const auto& element : legacy) {
            try {
                if (!element.is_object()) throw std::runtime_error("legacy key is not an object");
                const auto textMember = [&](const char* name) -> std::optional<std::string> {
                    // The contains check must come first: on a const object, operator[] must not
                    // be given a name that is absent.
                    if (!element.contains(name) || element[name].is_null()) return std::nullopt;
                    if (!element[name].is_string()) throw std::runtime_error(std::string(name) + " is not a text");
                    return element[name].get<std::string>();
                };
                const auto access = textMember("access");
                const auto base64 = textMember("base64");
                auto title = textMember("title");
                if (title && title->empty()) title.reset();
                auto [key, failure] = co_await parseKey(access.value_or(""), title);
                // The second text is tried only when the first gave no key.
                if (!key && base64 && !base64->empty()) {
                    auto second = co_await parseKey(*base64, title);
                    key = std::move(second.first);
                }
                if (key) migrated.push_back(std::move(*key));
            } catch (...) {
                AppLogger::error("Пропускаю легаси-ключ при миграции", kRepoTag, std::current_exception());
            }
        }
    }
    if (!migrated.empty()) {
        // No change can be under way: every change reads the list first, and
        // reading waits for this migration.
        const StoredPtr stored = co_await readStoredNow(true);
        std::set<std::string> links;
        for (const auto& k : stored->keys)
            if (k.subscriptionLink()) links.insert(*k.subscriptionLink());
        std::vector<VpnKey> keys = stored->keys;
        // A legacy subscription whose exact link is already stored is left out; the other keys are
        // appended in their old order.
        for (auto& k : migrated)
            if (!k.subscriptionLink() || !links.contains(*k.subscriptionLink())) keys.push_back(std::move(k));
        co_await saveKeys(std::move(keys), *stored);
    }
    // Removed last: if the save above throws, this is not reached and the legacy value is still
    // there for the next attempt.
    co_await _storage->remove(kLegacyKeysKey);
}

}  // namespace tovra
