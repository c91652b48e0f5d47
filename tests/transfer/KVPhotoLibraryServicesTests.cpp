/*
 * Tests the photo-library services: KVFileInfoStore lists local groups and saves images through
 * KVAssetsHelper, which sits on an AssetsLibrary. ScriptedLibrary is a library the tests fill with
 * groups, items, failures and album answers, and it records the calls it gets. The fixture builds
 * the helper from that library and a notification centre, then builds the store from the helper.
 * Its wrappers turn the store's callbacks into blocking calls. The tests check how groups are
 * formed, how the cached list is dropped on a change and how errors are mapped, and they run one
 * save-and-list pass over a folder-backed library.
 */
#include <gtest/gtest.h>

#include <future>

#include "media/KVAssetsHelper.h"
#include "media/KVFileInfoStore.h"
#include "platform/foundation/Bundle.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "transfer/TransferTestSupport.h"

using namespace platform::photos;
using namespace transfertest;
using platform::graphics::Image;
using platform::graphics::ImagePtr;

namespace {

// Expected names and messages are looked up in the main bundle by key, so the checks follow
// whatever strings the bundle holds.
std::string localized(const char* key) { return platform::foundation::Bundle::main().localizedString(key); }

// A library whose groups, items and answers a test scripts; it answers on the caller's thread.
class ScriptedLibrary : public AssetsLibrary {
public:
    // An Item is both the asset and its own default representation, so one object answers URL,
    // name and byte queries.
    class Item : public Asset, public AssetRepresentation {
    public:
        Item(std::string name, AssetType type) : name_(std::move(name)), type_(type) {}
        AssetType type() const override { return type_; }
        std::chrono::system_clock::time_point date() const override { return {}; }
        ImagePtr thumbnail() const override { return nullptr; }
        std::shared_ptr<AssetRepresentation> defaultRepresentation() const override {
            // The aliasing constructor shares ownership with self_ while pointing at this object
            // seen as a representation. The representation therefore keeps its Item alive, but
            // only when self_ was set, which item() does.
            return std::shared_ptr<AssetRepresentation>(std::shared_ptr<const Item>(self_), const_cast<Item*>(this));
        }
        std::string url() const override { return "scripted://" + name_; }
        std::string filename() const override { return name_; }
        uint64_t size() const override { return 10; }
        std::optional<size_t> getBytes(uint8_t*, uint64_t, size_t, KVError*) override { return size_t{0}; }
        std::weak_ptr<Item> self_;

    private:
        std::string name_;
        AssetType type_;
    };

    class Group : public AssetsGroup {
    public:
        Group(std::string name, std::string kind) : name_(std::move(name)), kind_(std::move(kind)) {}
        // The kind text in this description ("Saved Photos", "Photo Stream", "Album") is the only
        // thing that tells the scripted groups apart, because type() is the same for every group.
        std::string description() const override { return "Group - Name:" + name_ + ", Type:" + kind_; }
        std::string name() const override { return name_; }
        AssetsGroupType type() const override { return AssetsGroupTypeAlbum; }
        size_t numberOfAssets() const override { return items.size(); }
        ImagePtr posterImage() const override { return poster; }
        void setAssetsFilter(AssetsFilter) override {}
        // Each item is passed with its index until the block sets stop. A final call with a null
        // asset then marks the end, just as enumerateGroups does for groups.
        void enumerateAssets(const AssetBlock& block) override {
            bool stop = false;
            for (size_t i = 0; i < items.size() && !stop; ++i) block(items[i], i, stop);
            block(nullptr, 0, stop);
        }
        // The asset is recorded even when addSucceeds is false, so a test can count add attempts
        // whether or not they succeed.
        bool addAsset(const std::shared_ptr<Asset>& asset) override {
            added.push_back(asset);
            return addSucceeds;
        }
        std::vector<std::shared_ptr<Asset>> items;
        std::vector<std::shared_ptr<Asset>> added;
        ImagePtr poster;
        bool addSucceeds = true;

    private:
        std::string name_, kind_;
    };

    // Items must be made here, because defaultRepresentation needs self_ to hold the shared_ptr
    // that owns the item.
    static std::shared_ptr<Item> item(const std::string& name, AssetType type = AssetType::Photo) {
        auto made = std::make_shared<Item>(name, type);
        made->self_ = made;
        return made;
    }

    // The counter also goes up on calls that fail. With failWith set, only the failure block runs.
    // Otherwise each group is passed until stop is set, then a null group ends the list.
    void enumerateGroups(unsigned, GroupBlock block, FailureBlock failure) override {
        ++enumerations;
        if (failWith) return failure(*failWith);
        bool stop = false;
        for (auto& group : groups) {
            block(group, stop);
            if (stop) return;
        }
        block(nullptr, stop);
    }
    // The groups' items are searched first, then the last saved item. An unknown URL gets a null
    // result, and the failure block is never called.
    void assetForURL(const std::string& url, AssetResultBlock result, FailureBlock) override {
        for (auto& group : groups)
            for (auto& asset : group->items)
                if (asset->url() == url) return result(asset);
        result(saved && saved->url() == url ? saved : nullptr);
    }
    // Saves are numbered from one: the first success is named IMG_1.JPG and becomes saved, so
    // assetForURL can find it afterwards. A set failWith answers with no URL and that error
    // instead.
    void writeImageToSavedPhotosAlbum(const Image&, platform::graphics::ImageOrientation, WriteCompletion completion) override {
        if (failWith) return completion(std::nullopt, failWith);
        saved = item("IMG_" + std::to_string(++saves) + ".JPG");
        completion(saved->url(), std::nullopt);
    }
    // Each requested album name is recorded. The answer is albumAnswer, which stays null until a
    // test sets it.
    void addAssetsGroupAlbum(const std::string& name, GroupResultBlock result, FailureBlock) override {
        albumRequests.push_back(name);
        result(albumAnswer);
    }

    std::vector<std::shared_ptr<Group>> groups;
    // This one error drives both enumerateGroups and writeImageToSavedPhotosAlbum.
    std::optional<KVError> failWith;
    std::shared_ptr<Group> albumAnswer;
    std::vector<std::string> albumRequests;
    std::shared_ptr<Item> saved;
    int saves = 0;
    int enumerations = 0;
};

class PhotoServicesTest : public ::testing::Test {
protected:
    // The store is made from the helper, so the helper has to exist first.
    void SetUp() override {
        helper = KVAssetsHelper::create(library, center);
        store = KVFileInfoStore::create(helper);
    }

    // The group list, waiting for the answer.
    std::pair<std::optional<KVFileInfoStore::GroupList>, std::optional<KVError>> groups() {
        // get() blocks until the callback has set the value, which keeps the by-reference capture
        // of done valid.
        std::promise<std::pair<std::optional<KVFileInfoStore::GroupList>, std::optional<KVError>>> done;
        store->getLocalGroupsWithBlock([&](auto list, auto error) { done.set_value({list, error}); });
        return done.get_future().get();
    }

    std::pair<KVLocalFileInfoPtr, std::optional<KVError>> saveImage(ImagePtr image) {
        std::promise<std::pair<KVLocalFileInfoPtr, std::optional<KVError>>> done;
        store->writeImageToAlbum(std::move(image), [&](auto info, auto error) { done.set_value({info, error}); });
        return done.get_future().get();
    }

    // Records are listed in order, with repeats kept, so an item listed twice shows up twice.
    static std::vector<std::string> names(const KVLocalGroupInfo& group) {
        std::vector<std::string> out;
        for (auto& info : group.localFileInfos) out.push_back(info->fileName());
        return out;
    }

    platform::foundation::NotificationCenter center;
    std::shared_ptr<ScriptedLibrary> library = std::make_shared<ScriptedLibrary>();
    std::shared_ptr<KVAssetsHelper> helper;
    std::shared_ptr<KVFileInfoStore> store;
};

// Which groups are made: the camera roll with every photo of every group but photo streams (an item in
// two groups twice), when there is a saved-photos group; the video group when there are videos.
TEST_F(PhotoServicesTest, GroupsByTheLibrarysDescriptions) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> groups;  // name, kind
        std::vector<int32_t> types;
    };
    auto saved = std::make_shared<ScriptedLibrary::Group>("Camera Roll", "Saved Photos");
    auto stream = std::make_shared<ScriptedLibrary::Group>("My Photo Stream", "Photo Stream");
    auto album = std::make_shared<ScriptedLibrary::Group>("Trip", "Album");
    // The same item sits in the saved photos and in the album, to show the camera roll lists it
    // once per group.
    auto shared = ScriptedLibrary::item("shared.jpg");
    // The video goes to the video group, and the Unknown item appears in neither group.
    saved->items = {ScriptedLibrary::item("a.jpg"), shared, ScriptedLibrary::item("v.mp4", AssetType::Video),
                    ScriptedLibrary::item("odd", AssetType::Unknown)};
    saved->poster = platform::graphics::makeImage(Image(2, 2));
    // A photo-stream group is skipped, so streamed.jpg must not be listed.
    stream->items = {ScriptedLibrary::item("streamed.jpg")};
    album->items = {shared, ScriptedLibrary::item("b.jpg")};
    library->groups = {saved, stream, album};

    auto [list, error] = groups();
    ASSERT_TRUE(list);
    EXPECT_FALSE(error);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->groupType, KVLocalGroupTypeCameraRoll);
    EXPECT_EQ((*list)[0]->groupName, localized("filetransmit_cameraroll_name"));
    EXPECT_EQ((*list)[0]->posterImage, saved->poster);
    // Photos of the saved group (a, shared) come first, then those of the album (shared, b), and
    // the stream's are left out.
    EXPECT_EQ(names(*(*list)[0]), (std::vector<std::string>{"a.jpg", "shared.jpg", "shared.jpg", "b.jpg"}));
    // Both records of the shared item resolve to the same path.
    EXPECT_EQ((*list)[0]->localFileInfos[1]->filePath(), (*list)[0]->localFileInfos[2]->filePath());
    EXPECT_EQ((*list)[1]->groupType, KVLocalGroupTypeVideo);
    EXPECT_EQ((*list)[1]->groupName, localized("filetransmit_video_name"));
    EXPECT_EQ(names(*(*list)[1]), std::vector<std::string>{"v.mp4"});

    // Without a saved-photos group: no camera roll, whatever photos exist; without videos, no video group.
    library->groups = {album};
    // Without this notice the cached list from before would be answered again.
    helper->receivedALAssetLibraryDidChangedNotification();
    // With no saved-photos group the answer is an empty list, not an error.
    EXPECT_TRUE(groups().first->empty());
    // A saved-photos group with no photos still makes the camera roll, with no records.
    library->groups = {std::make_shared<ScriptedLibrary::Group>("Camera Roll", "Saved Photos")};
    helper->receivedALAssetLibraryDidChangedNotification();
    auto onlyRoll = groups().first;
    ASSERT_EQ(onlyRoll->size(), 1u);
    EXPECT_EQ((*onlyRoll)[0]->numberOfFileInfos(), 0u);
}

// The group list is cached, with its records (and their marks), until the library reports a change;
// a failed enumeration caches nothing and answers the mapped error.
TEST_F(PhotoServicesTest, CacheUntilTheLibraryChanges) {
    auto saved = std::make_shared<ScriptedLibrary::Group>("Camera Roll", "Saved Photos");
    saved->items = {ScriptedLibrary::item("a.jpg")};
    library->groups = {saved};
    // A single enumeration serves both calls, so the second call returns the same record objects
    // and the selection mark survives.
    auto first = groups().first;
    (*first)[0]->localFileInfos[0]->setSelected(true);
    auto second = groups().first;
    EXPECT_EQ(library->enumerations, 1);
    EXPECT_EQ((*second)[0]->localFileInfos[0], (*first)[0]->localFileInfos[0]);
    EXPECT_TRUE((*second)[0]->localFileInfos[0]->isSelected());

    // The change notification, posted with the library as its sender, sets the helper's changed
    // flag. The next listing enumerates again, clears the flag and builds new records.
    center.post(kPhotoLibraryChangedNotification, nullptr, library.get());
    EXPECT_TRUE(helper->isAssetLibraryChanged());
    auto third = groups().first;
    EXPECT_EQ(library->enumerations, 2);
    EXPECT_FALSE(helper->isAssetLibraryChanged());
    EXPECT_NE((*third)[0]->localFileInfos[0], (*first)[0]->localFileInfos[0]);

    // A user-denied error comes back as AlbumErrorDomain, code -3311, with the bundle's
    // access-denied text.
    library->failWith = KVError{kPhotoLibraryErrorDomain, PhotoLibraryAccessUserDeniedError, "denied", {}};
    helper->receivedALAssetLibraryDidChangedNotification();
    auto [none, error] = groups();
    EXPECT_FALSE(none);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "AlbumErrorDomain");
    EXPECT_EQ(error->code, -3311);
    EXPECT_EQ(error->description, localized("kv_global_album_access_denied"));
    // Enumerations reach four: one for the first list, one after the change, and one for each
    // failure. A failure caches nothing, so the second failing call enumerates again without any
    // notice.
    library->failWith = KVError{"Other", -1, "other", {}};
    EXPECT_EQ(groups().second->domain, "Other");  // other errors pass unchanged
    EXPECT_EQ(library->enumerations, 4);
}

// Saving: no image fails at once; the first save asks for the album and puts the photo in it; an album
// creation that answers nothing leaves the photo in the saved photos only (still a success) and the next
// save asks again; a failed add is reported together with the saved photo.
TEST_F(PhotoServicesTest, SavingIntoTheAlbum) {
    // A null image fails before the library is asked to save anything.
    auto [noRecord, noImage] = saveImage(nullptr);
    EXPECT_FALSE(noRecord);
    ASSERT_TRUE(noImage);
    EXPECT_EQ(noImage->domain, "AlbumErrorDomain");
    EXPECT_EQ(noImage->code, 0);
    EXPECT_EQ(noImage->description, "The image to be written is nil");
    EXPECT_EQ(library->saves, 0);

    auto image = platform::graphics::makeImage(Image(4, 4));
    // The album request answers null, yet the save succeeds and the helper still holds no album.
    auto [first, firstError] = saveImage(image);
    ASSERT_TRUE(first);
    EXPECT_FALSE(firstError);
    EXPECT_EQ(first->fileName(), "IMG_1.JPG");
    EXPECT_EQ(library->albumRequests, std::vector<std::string>{"Kavelin"});
    EXPECT_FALSE(helper->kavelinGroupAlbum());

    // Once the library answers with a group, the next save asks again, keeps the group and adds
    // the photo to it.
    auto album = std::make_shared<ScriptedLibrary::Group>("Kavelin", "Album");
    library->albumAnswer = album;
    EXPECT_FALSE(saveImage(image).second);
    EXPECT_EQ(library->albumRequests.size(), 2u);
    EXPECT_EQ(helper->kavelinGroupAlbum(), album);
    ASSERT_EQ(album->added.size(), 1u);

    EXPECT_FALSE(saveImage(image).second);
    EXPECT_EQ(library->albumRequests.size(), 2u);  // held now: not asked again
    EXPECT_EQ(album->added.size(), 2u);

    // A failed add still returns the saved record, along with an AlbumErrorDomain error of code 0.
    album->addSucceeds = false;
    auto [kept, addError] = saveImage(image);
    EXPECT_TRUE(kept);
    ASSERT_TRUE(addError);
    EXPECT_EQ(addError->domain, "AlbumErrorDomain");
    EXPECT_EQ(addError->code, 0);

    // A globally denied error maps to code -3312 with the same access-denied text, and no record
    // comes back.
    library->failWith = KVError{kPhotoLibraryErrorDomain, PhotoLibraryAccessGloballyDeniedError, "denied", {}};
    auto [refused, refusal] = saveImage(image);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refusal->code, -3312);
    EXPECT_EQ(refusal->description, localized("kv_global_album_access_denied"));
}

// The same services over the folder library: a saved photo lands in the saved photos and the app's album
// folder "Kavelin", and its record is what the picker lists.
TEST(PhotoServicesOnFolders, SavedPhotoIsListed) {
    // The folder library lives under a temporary home, so saved files can be checked on disk.
    kvtest::TempHome home;
    platform::foundation::NotificationCenter center;
    auto folderLibrary = FolderPhotoLibrary::create(home.path() / "Pictures", center);
    auto helper = KVAssetsHelper::create(folderLibrary, center);
    auto store = KVFileInfoStore::create(helper);
    std::promise<std::pair<KVLocalFileInfoPtr, std::optional<KVError>>> saved;
    store->writeImageToAlbum(platform::graphics::makeImage(Image(32, 32)),
                             [&](auto info, auto error) { saved.set_value({info, error}); });
    auto [info, error] = saved.get_future().get();
    ASSERT_TRUE(info);
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Pictures" / "Kavelin" / info->fileName()));
    EXPECT_TRUE(info->thumbnail());

    // Marking the library changed forces a fresh enumeration, so the listing includes the new
    // photo.
    helper->setAssetLibraryChanged(true);
    std::promise<KVFileInfoStore::GroupList> listed;
    // An error becomes an empty list here, which then fails the size check below.
    store->getLocalGroupsWithBlock([&](auto groups, auto) { listed.set_value(groups.value_or(KVFileInfoStore::GroupList{})); });
    const auto groups = listed.get_future().get();
    ASSERT_EQ(groups.size(), 1u);
    // In the saved photos and in the album: listed twice, with one URL.
    ASSERT_EQ(groups[0]->numberOfFileInfos(), 2u);
    EXPECT_EQ(groups[0]->localFileInfos[0]->filePath(), info->filePath());
    EXPECT_EQ(groups[0]->localFileInfos[1]->filePath(), info->filePath());

    // runUntil polls until the weak pointer expires, so the test fails if anything keeps the
    // library alive after the store, helper and library are released.
    std::weak_ptr<FolderPhotoLibrary> gone = folderLibrary;
    store.reset();
    helper.reset();
    folderLibrary.reset();
    EXPECT_TRUE(runUntil([&] { return gone.expired(); }));
}

}  // namespace
