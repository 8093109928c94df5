// The entries of a zip package as stored: compressed bytes, checksum and method, by name. The
// writer's promise is about these, not the inflated parts.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <map>
#include <zip.h>

namespace tl::test {

struct Entry {
    QByteArray compressed;
    zip_uint32_t crc = 0;
    zip_uint16_t method = 0;
};

inline std::map<QString, Entry> rawEntries(const QString& path) {
    std::map<QString, Entry> m;
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return m;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        Entry e;
        e.crc = st.crc;
        e.method = st.comp_method;
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), ZIP_FL_COMPRESSED);
        e.compressed.resize(qsizetype(st.comp_size));
        if (f) {
            zip_fread(f, e.compressed.data(), st.comp_size);
            zip_fclose(f);
        }
        m[QString::fromUtf8(st.name)] = e;
    }
    zip_discard(z);
    return m;
}

// One part inflated; empty when the package or the part is missing.
inline QByteArray inflatedEntry(const QString& path, const char* name) {
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    zip_stat_t st;
    QByteArray data;
    if (zip_stat(z, name, 0, &st) == 0) {
        zip_file_t* f = zip_fopen(z, name, 0);
        data.resize(qsizetype(st.size));
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
    }
    zip_discard(z);
    return data;
}

} // namespace tl::test
