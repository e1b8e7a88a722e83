// FromStore of described structs against hand-written typed reads of the same members, on the
// twitter document's tree (parsed once, outside the timed loop). The two give equal values,
// which is checked before anything is timed.

#include "ConvertBench.h"

#include "RoundState.h"

#include <Quorvex/Core/DataStoreConvert.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <benchmark/benchmark.h>
#include <boost/describe/class.hpp>

#include <array>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quorvex::Core::DataStore;

struct Hashtag {
    std::string text;
    std::array<int, 2> indices;
};
BOOST_DESCRIBE_STRUCT(Hashtag, (), (text, indices))

struct Mention {
    std::string screen_name;
    std::string name;
    long long id;
    std::array<int, 2> indices;
};
BOOST_DESCRIBE_STRUCT(Mention, (), (screen_name, name, id, indices))

struct Url {
    std::string url;
    std::string expanded_url;
    std::string display_url;
    std::array<int, 2> indices;
};
BOOST_DESCRIBE_STRUCT(Url, (), (url, expanded_url, display_url, indices))

struct Entities {
    std::vector<Hashtag> hashtags;
    std::vector<Mention> user_mentions;
    std::vector<Url> urls;
};
BOOST_DESCRIBE_STRUCT(Entities, (), (hashtags, user_mentions, urls))

struct User {
    long long id;
    std::string name;
    std::string screen_name;
    std::string location;
    std::string description;
    std::optional<std::string> url;
    long long followers_count;
    long long friends_count;
    long long listed_count;
    long long favourites_count;
    long long statuses_count;
    std::string created_at;
    std::optional<int> utc_offset;
    std::optional<std::string> time_zone;
    bool verified;
    bool geo_enabled;
    bool following;
    std::string lang;
    std::string profile_image_url;
};
BOOST_DESCRIBE_STRUCT(User, (),
                      (id, name, screen_name, location, description, url, followers_count,
                       friends_count, listed_count, favourites_count, statuses_count, created_at,
                       utc_offset, time_zone, verified, geo_enabled, following, lang,
                       profile_image_url))

struct Status {
    std::string created_at;
    long long id;
    std::string text;
    std::string source;
    bool truncated;
    std::optional<long long> in_reply_to_status_id;
    std::optional<long long> in_reply_to_user_id;
    std::optional<std::string> in_reply_to_screen_name;
    User user;
    long long retweet_count;
    long long favorite_count;
    Entities entities;
    bool favorited;
    bool retweeted;
    std::string lang;
};
BOOST_DESCRIBE_STRUCT(Status, (),
                      (created_at, id, text, source, truncated, in_reply_to_status_id,
                       in_reply_to_user_id, in_reply_to_screen_name, user, retweet_count,
                       favorite_count, entities, favorited, retweeted, lang))

struct Timeline {
    std::vector<Status> statuses;
};
BOOST_DESCRIBE_STRUCT(Timeline, (), (statuses))

// ---- The same, by hand, as a caller without conversions writes it.

bool IsNull(const DataStore* value) {
    return value == nullptr || (value->GetType() == DataStore::Type::Object && value->IsEmpty());
}

std::optional<long long> OptionalInt(const DataStore& object, const char* key) {
    const DataStore* value = object.Find(key);
    return IsNull(value) ? std::nullopt : std::optional<long long>(value->ToInt());
}

std::optional<std::string> OptionalString(const DataStore& object, const char* key) {
    const DataStore* value = object.Find(key);
    return IsNull(value) ? std::nullopt : std::optional<std::string>(value->ToString());
}

std::array<int, 2> Indices(const DataStore& value) {
    const DataStore& indices = value["indices"];
    if (indices.ToArray().size() != 2) throw std::runtime_error("indices");
    return {static_cast<int>(indices[0].ToInt()), static_cast<int>(indices[1].ToInt())};
}

User HandUser(const DataStore& u) {
    User user;
    user.id = u["id"].ToInt();
    user.name = u["name"].ToString();
    user.screen_name = u["screen_name"].ToString();
    user.location = u["location"].ToString();
    user.description = u["description"].ToString();
    user.url = OptionalString(u, "url");
    user.followers_count = u["followers_count"].ToInt();
    user.friends_count = u["friends_count"].ToInt();
    user.listed_count = u["listed_count"].ToInt();
    user.favourites_count = u["favourites_count"].ToInt();
    user.statuses_count = u["statuses_count"].ToInt();
    user.created_at = u["created_at"].ToString();
    if (const auto offset = OptionalInt(u, "utc_offset"))
        user.utc_offset = static_cast<int>(*offset);
    user.time_zone = OptionalString(u, "time_zone");
    user.verified = u["verified"].ToBool();
    user.geo_enabled = u["geo_enabled"].ToBool();
    user.following = u["following"].ToBool();
    user.lang = u["lang"].ToString();
    user.profile_image_url = u["profile_image_url"].ToString();
    return user;
}

Entities HandEntities(const DataStore& e) {
    Entities entities;
    for (const DataStore& h : e["hashtags"].ToArray())
        entities.hashtags.push_back({h["text"].ToString(), Indices(h)});
    for (const DataStore& m : e["user_mentions"].ToArray())
        entities.user_mentions.push_back(
            {m["screen_name"].ToString(), m["name"].ToString(), m["id"].ToInt(), Indices(m)});
    for (const DataStore& u : e["urls"].ToArray())
        entities.urls.push_back({u["url"].ToString(), u["expanded_url"].ToString(),
                                 u["display_url"].ToString(), Indices(u)});
    return entities;
}

Timeline HandTimeline(const DataStore& tree) {
    Timeline timeline;
    const DataStore::ArrayVector& statuses = tree["statuses"].ToArray();
    timeline.statuses.reserve(statuses.size());
    for (const DataStore& s : statuses) {
        Status status;
        status.created_at = s["created_at"].ToString();
        status.id = s["id"].ToInt();
        status.text = s["text"].ToString();
        status.source = s["source"].ToString();
        status.truncated = s["truncated"].ToBool();
        status.in_reply_to_status_id = OptionalInt(s, "in_reply_to_status_id");
        status.in_reply_to_user_id = OptionalInt(s, "in_reply_to_user_id");
        status.in_reply_to_screen_name = OptionalString(s, "in_reply_to_screen_name");
        status.user = HandUser(s["user"]);
        status.retweet_count = s["retweet_count"].ToInt();
        status.favorite_count = s["favorite_count"].ToInt();
        status.entities = HandEntities(s["entities"]);
        status.favorited = s["favorited"].ToBool();
        status.retweeted = s["retweeted"].ToBool();
        status.lang = s["lang"].ToString();
        timeline.statuses.push_back(std::move(status));
    }
    return timeline;
}

// Both readings agree: compared through their store forms.
void CheckSame(const DataStore& tree) {
    const DataStore converted = Quorvex::Core::ToStore(Quorvex::Core::FromStore<Timeline>(tree));
    if (converted != Quorvex::Core::ToStore(HandTimeline(tree)))
        throw std::runtime_error("FromStore and the hand-written reads differ");
}

template <class State, class Read>
void ReadTimeline(State& state, const DataStore& tree, Read read) {
    for (auto _ : state) {
        Timeline timeline = read(tree);
        benchmark::DoNotOptimize(timeline.statuses.data());
    }
}

// The twitter tree, parsed from the first text given: PrepareConversions gives twitter's, at
// registration, before any benchmark has touched the heap, in the paired process as in the rest.
const DataStore& TimelineTree(const std::string& text) {
    static const DataStore tree = Quorvex::Core::JsonSerializer::FromJson(text);
    return tree;
}

}  // namespace

namespace zelbench {

bool PrepareConversions(const Document& document) {
    if (document.name != "twitter") return false;
    static const bool checked = (CheckSame(TimelineTree(document.text)), true);
    return checked;
}

template <class State>
void ConvertFromStore(State& state, const Document* document) {
    ReadTimeline(state, TimelineTree(document->text),
                 [](const DataStore& t) { return Quorvex::Core::FromStore<Timeline>(t); });
}

template <class State>
void ConvertHandWritten(State& state, const Document* document) {
    ReadTimeline(state, TimelineTree(document->text), HandTimeline);
}

template void ConvertFromStore(benchmark::State&, const Document*);
template void ConvertFromStore(RoundState&, const Document*);
template void ConvertHandWritten(benchmark::State&, const Document*);
template void ConvertHandWritten(RoundState&, const Document*);

void RegisterConversions(const std::vector<Document>& documents) {
    for (const Document& document : documents) {
        if (!PrepareConversions(document)) continue;
        benchmark::RegisterBenchmark("Convert/twitter/FromStore",
                                     ConvertFromStore<benchmark::State>, &document)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Convert/twitter/hand-written",
                                     ConvertHandWritten<benchmark::State>, &document)
            ->Unit(benchmark::kMicrosecond);
        return;
    }
    std::cerr << "twitter absent: no Convert benchmarks\n";
}

}  // namespace zelbench
