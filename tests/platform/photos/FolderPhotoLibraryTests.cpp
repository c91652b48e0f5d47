#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/photos/FolderPhotoLibrary.h"
#include "platform/photos/Thumbnails.h"
#include "support/StreamGenerator.h"
#include "support/TempHome.h"

using namespace platform::photos;
using platform::graphics::Image;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets the file's time, so that the library's order (oldest first) is known.
void setTime(const fs::path& path, int secondsAfterEpoch) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365) +
                                  std::chrono::seconds(secondsAfterEpoch));
}

// A picture: the left half red, the right half blue.
Image halves(int width, int height) {
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            const bool left = x < width / 2;
            p[0] = left ? 220 : 20;
            p[1] = 20;
            p[2] = left ? 20 : 220;
            p[3] = 255;
        }
    return image;
}

bool near(std::array<uint8_t, 4> pixel, int r, int g, int b, int tolerance = 45) {
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

// An MP4 file holding a short H.264 clip of the stream generator.
bool writeMp4(const fs::path& path, const kvtest::StreamGenerator::Clip& clip, int fps) {
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(output, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = clip.width;
    stream->codecpar->height = clip.height;
    stream->time_base = AVRational{1, fps};
    // The parameter sets in front of the first picture become the stream's extradata.
    std::vector<uint8_t> parameterSets;
    for (const auto& nal : kvtest::splitAnnexB(std::vector<uint8_t>(clip.bytes.begin(),
                                                                     clip.bytes.begin() + static_cast<std::ptrdiff_t>(clip.frameEnds[0])))) {
        const size_t start = nal.size() > 3 && nal[2] == 1 ? 3 : 4;
        const int type = nal.size() > start ? nal[start] & 0x1F : 0;
        if (type == 7 || type == 8) parameterSets.insert(parameterSets.end(), nal.begin(), nal.end());
    }
    stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(parameterSets.begin(), parameterSets.end(), stream->codecpar->extradata);
    stream->codecpar->extradata_size = static_cast<int>(parameterSets.size());
    bool ok = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    size_t begin = 0;
    for (size_t i = 0; ok && i < clip.frameEnds.size(); ++i) {
        const size_t end = clip.frameEnds[i];
        av_new_packet(packet, static_cast<int>(end - begin));
        std::copy(clip.bytes.begin() + static_cast<std::ptrdiff_t>(begin), clip.bytes.begin() + static_cast<std::ptrdiff_t>(end),
                  packet->data);
        packet->pts = packet->dts = av_rescale_q(static_cast<int64_t>(i), AVRational{1, fps}, stream->time_base);
        packet->duration = av_rescale_q(1, AVRational{1, fps}, stream->time_base);
        packet->stream_index = stream->index;
        if (i == 0) packet->flags |= AV_PKT_FLAG_KEY;
        ok = av_interleaved_write_frame(output, packet) >= 0;
        av_packet_unref(packet);
        begin = end;
    }
    av_packet_free(&packet);
    if (ok) ok = av_write_trailer(output) >= 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

class FolderPhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { library = FolderPhotoLibrary::create(root(), center); }
    void TearDown() override {
        // The library (and its change watcher) goes before the center it posts to.
        std::weak_ptr<FolderPhotoLibrary> gone = library;
        library.reset();
        EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return gone.expired(); }, 5s));
    }
    fs::path root() const { return home.path() / "Pictures"; }

    struct Listed {
        std::string description;
        std::string name;
        std::vector<std::string> files;
        std::vector<std::string> urls;
    };
    // Every group of the kinds, with its items, waiting for the library's answer.
    std::vector<Listed> groups(unsigned types = AssetsGroupTypeAll, AssetsFilter filter = AssetsFilter::AllAssets) {
        std::promise<std::vector<Listed>> done;
        auto listed = std::make_shared<std::vector<Listed>>();
        library->enumerateGroups(
            types,
            [&, listed](std::shared_ptr<AssetsGroup> group, bool&) {
                if (!group) {
                    done.set_value(*listed);
                    return;
                }
                group->setAssetsFilter(filter);
                Listed entry{group->description(), group->name(), {}, {}};
                group->enumerateAssets([&](std::shared_ptr<Asset> asset, size_t, bool&) {
                    if (!asset) return;
                    entry.files.push_back(asset->defaultRepresentation()->filename());
                    entry.urls.push_back(asset->url());
                });
                listed->push_back(entry);
            },
            [&](const KVError& error) {
                ADD_FAILURE() << error.description;
                done.set_value({});
            });
        return done.get_future().get();
    }

    std::shared_ptr<Asset> lookup(const std::string& url, std::optional<KVError>* failure = nullptr) {
        std::promise<std::shared_ptr<Asset>> done;
        library->assetForURL(
            url, [&](std::shared_ptr<Asset> asset) { done.set_value(asset); },
            [&](const KVError& error) {
                if (failure) *failure = error;
                done.set_value(nullptr);
            });
        return done.get_future().get();
    }

    std::optional<std::string> save(const Image& image, std::optional<KVError>* failure = nullptr) {
        std::promise<std::optional<std::string>> done;
        library->writeImageToSavedPhotosAlbum(image, image.orientation(),
                                              [&](std::optional<std::string> url, std::optional<KVError> error) {
                                                  if (failure) *failure = error;
                                                  done.set_value(url);
                                              });
        return done.get_future().get();
    }

    std::shared_ptr<AssetsGroup> makeAlbum(const std::string& name, std::optional<KVError>* failure = nullptr) {
        std::promise<std::shared_ptr<AssetsGroup>> done;
        library->addAssetsGroupAlbum(
            name, [&](std::shared_ptr<AssetsGroup> group) { done.set_value(group); },
            [&](const KVError& error) {
                if (failure) *failure = error;
                done.set_value(nullptr);
            });
        return done.get_future().get();
    }

    kvtest::TempHome home;
    platform::foundation::NotificationCenter center;
    std::shared_ptr<FolderPhotoLibrary> library;
};

// The saved photos are the files in the folder, oldest first; each folder in it is an album. Hidden files,
// links, files of unknown kinds and hidden folders are no items; the photo filter keeps pictures only.
TEST_F(FolderPhotoLibraryTest, GroupsAndItems) {
    writeFile(root() / "b.png", {1});
    writeFile(root() / "a.jpg", {2});
    writeFile(root() / "c.MP4", {3});
    writeFile(root() / ".hidden.jpg", {4});
    writeFile(root() / "notes.txt", {5});
    writeFile(home.path() / "outside.jpg", {6});
    fs::create_symlink(home.path() / "outside.jpg", root() / "link.jpg");
    writeFile(root() / "Trip" / "d.jpeg", {7});
    writeFile(root() / ".cache" / "e.jpg", {8});
    setTime(root() / "b.png", 10);
    setTime(root() / "a.jpg", 20);
    setTime(root() / "c.MP4", 30);

    const auto all = groups();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].description.find("Saved Photos"), std::string::npos);
    EXPECT_EQ(all[0].files, (std::vector<std::string>{"b.png", "a.jpg", "c.MP4"}));
    EXPECT_EQ(all[1].name, "Trip");
    EXPECT_NE(all[1].description.find("Album"), std::string::npos);
    EXPECT_EQ(all[1].files, std::vector<std::string>{"d.jpeg"});

    EXPECT_EQ(groups(AssetsGroupTypeAll, AssetsFilter::AllPhotos)[0].files, (std::vector<std::string>{"b.png", "a.jpg"}));
    EXPECT_EQ(groups(AssetsGroupTypeAlbum).size(), 1u);

    auto asset = lookup(all[0].urls[2]);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->type(), AssetType::Video);
    EXPECT_EQ(lookup(all[0].urls[0])->type(), AssetType::Photo);
}

// An album's name never passes for a kind of group: folders named like the saved photos or a photo stream
// are albums by their descriptions too.
TEST_F(FolderPhotoLibraryTest, AlbumNamesDoNotPassForKinds) {
    writeFile(root() / "a.jpg", {1});
    writeFile(root() / "Saved Photos" / "b.jpg", {2});
    writeFile(root() / "My Photo Stream" / "c.jpg", {3});
    const auto all = groups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[0].description.find("Saved Photos"), std::string::npos);
    EXPECT_EQ(all[1].name, "My Photo Stream");
    EXPECT_EQ(all[2].name, "Saved Photos");
    for (size_t i = 1; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_EQ(all[i].description.find("Saved Photos"), std::string::npos);
        EXPECT_EQ(all[i].description.find("Photo Stream"), std::string::npos);
        EXPECT_NE(all[i].description.find("Album"), std::string::npos);
    }
}

// URLs are opaque and resolve only to items of the library.
TEST_F(FolderPhotoLibraryTest, URLsResolveOnlyToItems) {
    writeFile(root() / "a.jpg", {1, 2, 3});
    writeFile(home.path() / "outside.jpg", {4});
    fs::create_symlink(home.path() / "outside.jpg", root() / "link.jpg");
    const auto url = groups()[0].urls.at(0);
    EXPECT_EQ(url.rfind(FolderPhotoLibrary::kURLPrefix, 0), 0u);
    EXPECT_TRUE(lookup(url));

    struct stat outside {};
    ::stat((home.path() / "outside.jpg").c_str(), &outside);
    char outsideURL[96];
    std::snprintf(outsideURL, sizeof outsideURL, "kvphotos://asset/%llx-%llx", static_cast<unsigned long long>(outside.st_dev),
                  static_cast<unsigned long long>(outside.st_ino));
    for (const std::string& bad : {std::string(), std::string("file:///etc/passwd"), std::string("kvphotos://asset/"),
                                   std::string("kvphotos://asset/zz-1"), url + "0", url + "/../x",
                                   std::string(outsideURL), std::string("kvphotos://asset/1-2-3")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(lookup(bad));
    }

    // An item moved out of the library keeps its identity, but its URL no longer reaches it.
    writeFile(root() / "moved.jpg", {5});
    std::string movedURL;
    for (const auto& group : groups())
        for (size_t i = 0; i < group.files.size(); ++i)
            if (group.files[i] == "moved.jpg") movedURL = group.urls[i];
    ASSERT_FALSE(movedURL.empty());
    fs::rename(root() / "moved.jpg", home.path() / "moved.jpg");
    EXPECT_FALSE(lookup(movedURL));
}

// A URL names its file only: once the item is deleted, a new picture that takes over its inode (file
// systems reuse them at once) is reached neither by the old URL nor through a representation looked up
// before.
TEST_F(FolderPhotoLibraryTest, ADeletedItemsURLDoesNotReachANewFileOnItsInode) {
    writeFile(root() / "old.jpg", {1, 2, 3});
    const auto url = groups().at(0).urls.at(0);
    auto representation = lookup(url)->defaultRepresentation();
    struct stat old {};
    ASSERT_EQ(::stat((root() / "old.jpg").c_str(), &old), 0);
    fs::remove(root() / "old.jpg");
    // A new picture under the same name, until one gets the old inode (the others are kept aside, so that
    // their inodes stay taken).
    bool reused = false;
    for (int i = 0; i < 200 && !reused; ++i) {
        writeFile(root() / "old.jpg", {4, 5, 6});
        struct stat info {};
        reused = ::stat((root() / "old.jpg").c_str(), &info) == 0 && info.st_ino == old.st_ino &&
                 info.st_dev == old.st_dev;
        if (!reused) fs::rename(root() / "old.jpg", root() / ("aside" + std::to_string(i) + ".jpg"));
    }
    if (!reused) GTEST_SKIP() << "the file system gave the deleted item's inode to none of the new files";
    EXPECT_FALSE(lookup(url));
    uint8_t buffer[3] = {};
    KVError error;
    EXPECT_EQ(representation->getBytes(buffer, 0, sizeof buffer, &error), std::nullopt);
    EXPECT_EQ(error.code, PhotoLibraryDataUnavailableError);
}

// The library keeps its folders as an index that follows every change at once: an item added, renamed,
// moved into an album, rewritten or removed, and an album moved in whole, are seen by the next operation,
// without the folders being read whole again.
TEST_F(FolderPhotoLibraryTest, TheIndexFollowsChanges) {
    ASSERT_TRUE(library->isWatching());
    writeFile(root() / "a.jpg", {1});
    setTime(root() / "a.jpg", 1);
    ASSERT_EQ(groups().at(0).files, std::vector<std::string>{"a.jpg"});
    const size_t scans = library->fullScanCount();
    EXPECT_EQ(scans, 1u);  // the first read

    writeFile(root() / "b.jpg", {2, 3});
    const auto added = groups();
    ASSERT_EQ(added.at(0).files, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    const std::string url = added[0].urls[1];

    fs::rename(root() / "b.jpg", root() / "c.jpg");
    auto renamed = lookup(url);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->defaultRepresentation()->filename(), "c.jpg");

    fs::create_directories(root() / "Trip");
    fs::rename(root() / "c.jpg", root() / "Trip" / "c.jpg");
    auto moved = lookup(url);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->defaultRepresentation()->filename(), "c.jpg");
    auto listed = groups();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].files, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(listed[1].files, std::vector<std::string>{"c.jpg"});

    writeFile(home.path() / "Elsewhere" / "d.jpg", {4});
    fs::rename(home.path() / "Elsewhere", root() / "Holiday");
    listed = groups();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].name, "Holiday");
    EXPECT_EQ(listed[1].files, std::vector<std::string>{"d.jpg"});

    // Rewritten in place: the same item, with its new size.
    {
        std::ofstream out(root() / "Trip" / "c.jpg", std::ios::binary | std::ios::app);
        out << "more";
    }
    EXPECT_EQ(lookup(url)->defaultRepresentation()->size(), 6u);

    fs::remove(root() / "Trip" / "c.jpg");
    EXPECT_FALSE(lookup(url));
    fs::remove_all(root() / "Holiday");
    EXPECT_EQ(groups().size(), 2u);
    EXPECT_EQ(library->fullScanCount(), scans);
}

// The bytes of an item by offset and length; reads at or past the end answer 0.
TEST_F(FolderPhotoLibraryTest, RepresentationReads) {
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    writeFile(root() / "a.jpg", bytes);
    auto representation = lookup(groups()[0].urls.at(0))->defaultRepresentation();
    EXPECT_EQ(representation->size(), 10000u);
    EXPECT_EQ(representation->filename(), "a.jpg");
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(representation->getBytes(buffer.data(), 9000, 4096), 1000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, bytes.begin() + 9000));
    EXPECT_EQ(representation->getBytes(buffer.data(), 10000, 10), 0u);
    EXPECT_EQ(representation->getBytes(buffer.data(), 1u << 30, 10), 0u);
}

// An item rewritten in place after it was looked up fails at its first read, and again when asked once
// more: a second read does not hand out the middle of the changed file.
TEST_F(FolderPhotoLibraryTest, AChangedItemFailsEveryReadNotOnlyTheFirst) {
    writeFile(root() / "a.jpg", std::vector<uint8_t>(10000, 1));
    auto representation = lookup(groups()[0].urls.at(0))->defaultRepresentation();
    {
        std::ofstream grown(root() / "a.jpg", std::ios::binary | std::ios::app);
        grown << "more";
    }
    std::vector<uint8_t> buffer(4096);
    for (uint64_t offset : {0u, 4096u}) {
        SCOPED_TRACE(offset);
        KVError error;
        EXPECT_EQ(representation->getBytes(buffer.data(), offset, buffer.size(), &error), std::nullopt);
        EXPECT_EQ(error.code, PhotoLibraryItemChangedError);
    }
}

// Square thumbnails: the middle of a picture (JPEG and PNG), and a video's first picture.
TEST_F(FolderPhotoLibraryTest, Thumbnails) {
    const Image picture = halves(800, 400);
    writeFile(root() / "p.jpg", picture.encodeJPEG(0.95));
    writeFile(root() / "q.png", picture.encodePNG());
    kvtest::StreamGenerator generator({});
    auto clip = generator.generate();
    ASSERT_TRUE(clip);
    ASSERT_TRUE(writeMp4(root() / "v.mp4", *clip, 30));
    setTime(root() / "p.jpg", 1);
    setTime(root() / "q.png", 2);
    setTime(root() / "v.mp4", 3);

    const auto urls = groups()[0].urls;
    ASSERT_EQ(urls.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto thumbnail = lookup(urls[i])->thumbnail();
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width(), kThumbnailSide);
        EXPECT_EQ(thumbnail->height(), kThumbnailSide);
        EXPECT_TRUE(near(thumbnail->pixel(30, 75), 220, 20, 20));
        EXPECT_TRUE(near(thumbnail->pixel(120, 75), 20, 20, 220));
    }
    auto video = lookup(urls[2])->thumbnail();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width(), kThumbnailSide);
    // Made once: the next lookup of the unchanged file hands out the same picture.
    EXPECT_EQ(lookup(urls[2])->thumbnail(), video);
    // The middle square of 320 × 240: the four quadrants' colours near the corners.
    const auto expect = [&](int x, int y, int quadrant) {
        const auto c = kvtest::StreamGenerator::quadrantColour(quadrant);
        EXPECT_TRUE(near(video->pixel(x, y), c.r, c.g, c.b)) << x << "," << y;
    };
    expect(20, 20, 0);
    expect(130, 20, 1);
    expect(20, 130, 2);
    expect(130, 130, 3);
    writeFile(home.path() / "noise.mp4", std::vector<uint8_t>(5000, 0x5A));
    EXPECT_FALSE(videoFirstFrame(home.path() / "noise.mp4"));
}

// A picture file over the bound gets no thumbnail (the placeholder shows) and is not read: read whole
// first, a 600 MB file would take the process to 1.2 GiB. Here a good JPEG with a sparse tail behind it
// (decoders ignore what follows the picture) is made one byte larger than the bound; at the bound it is
// still read.
TEST_F(FolderPhotoLibraryTest, APictureFileOverTheBoundGetsNoThumbnailAndIsNotRead) {
    const auto jpeg = halves(800, 400).encodeJPEG(0.9);
    const auto padded = [&](const fs::path& path, uint64_t size) {
        writeFile(path, jpeg);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    };
    padded(root() / "at-bound.jpg", kMaxThumbnailFileBytes);
    padded(root() / "huge.jpg", kMaxThumbnailFileBytes + 1);
    setTime(root() / "at-bound.jpg", 1);
    setTime(root() / "huge.jpg", 2);

    EXPECT_TRUE(pictureThumbnail(root() / "at-bound.jpg"));
    EXPECT_FALSE(pictureThumbnail(root() / "huge.jpg"));
    const auto urls = groups()[0].urls;
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_TRUE(lookup(urls[0])->thumbnail());
    EXPECT_FALSE(lookup(urls[1])->thumbnail());
    EXPECT_FALSE(lookup(urls[1])->thumbnailOfSide(60));
}

// Saving: a new picture among the saved photos under a name of its own; an album made (or found) by name
// takes the item by a link, so that it has the same URL there.
TEST_F(FolderPhotoLibraryTest, SavingAndAlbums) {
    const auto first = save(halves(64, 32));
    const auto second = save(halves(64, 32));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::exists(root() / "IMG_0001.JPG"));
    EXPECT_TRUE(fs::exists(root() / "IMG_0002.JPG"));
    auto asset = lookup(*first);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->type(), AssetType::Photo);

    auto album = makeAlbum("Kavelin");
    ASSERT_TRUE(album);
    EXPECT_TRUE(album->addAsset(asset));
    EXPECT_TRUE(album->addAsset(asset));  // already there
    EXPECT_TRUE(makeAlbum("Kavelin"));    // an album that exists is answered as it is
    const auto all = groups();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "Kavelin");
    EXPECT_EQ(all[1].urls, std::vector<std::string>{*first});

    std::optional<KVError> failure;
    EXPECT_FALSE(makeAlbum("../Elsewhere", &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kPhotoLibraryErrorDomain);
    EXPECT_FALSE(fs::exists(home.path() / "Elsewhere"));
}

// While access is refused every operation fails with the refusal's code.
TEST_F(FolderPhotoLibraryTest, AccessRefused) {
    writeFile(root() / "a.jpg", {1});
    const auto url = groups()[0].urls.at(0);
    library->setAccessDenied(PhotoLibraryAccessUserDeniedError);
    std::optional<KVError> failure;
    EXPECT_FALSE(lookup(url, &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, PhotoLibraryAccessUserDeniedError);
    failure.reset();
    EXPECT_FALSE(save(halves(8, 8), &failure));
    EXPECT_EQ(failure->code, PhotoLibraryAccessUserDeniedError);
    library->setAccessDenied(PhotoLibraryAccessGloballyDeniedError);
    failure.reset();
    EXPECT_FALSE(makeAlbum("Kavelin", &failure));
    EXPECT_EQ(failure->code, PhotoLibraryAccessGloballyDeniedError);
    library->setAccessDenied(std::nullopt);
    EXPECT_TRUE(lookup(url));
}

// Changes to the folder and its albums, by anyone, are announced.
TEST_F(FolderPhotoLibraryTest, ChangesAreAnnounced) {
    ASSERT_TRUE(library->isWatching());
    std::mutex mutex;
    int changes = 0;
    auto token = center.addObserver(kPhotoLibraryChangedNotification, [&](const auto& notification) {
        EXPECT_EQ(notification.sender, library.get());
        std::lock_guard lock(mutex);
        ++changes;
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return changes;
    };
    writeFile(root() / "new.jpg", {1});
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return count() > 0; }, 5s));
    fs::create_directories(root() / "Album");
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return count() > 1; }, 5s));
    const int before = count();
    writeFile(root() / "Album" / "inside.jpg", {2});
    EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return count() > before; }, 5s));
}

}  // namespace

namespace {

// Where the library lives unless told: $KAVELIN_PHOTO_LIBRARY, else the desktop's pictures folder.
TEST(FolderPhotoLibraryDefaults, RootFolder) {
    kvtest::TempHome home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::unsetenv("XDG_PICTURES_DIR");
    ::unsetenv("KAVELIN_PHOTO_LIBRARY");
    EXPECT_EQ(FolderPhotoLibrary::defaultRootPath(), home.path() / "Pictures");
    const std::string dirs = "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    writeFile(home.path() / "config" / "user-dirs.dirs", std::vector<uint8_t>(dirs.begin(), dirs.end()));
    EXPECT_EQ(FolderPhotoLibrary::defaultRootPath(), home.path() / "Bilder");
    ::setenv("KAVELIN_PHOTO_LIBRARY", "/srv/photos", 1);
    EXPECT_EQ(FolderPhotoLibrary::defaultRootPath(), fs::path("/srv/photos"));
}

}  // namespace
