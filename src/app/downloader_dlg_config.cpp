// The configuration reader: "DownloadCfg.ini" in the working folder fills the product and link
// lists, the split number and three texts. The file is only ever read.
#include <climits>
#include <vector>

#include "app/downloader_dlg.h"
#include "platform/afx/controls.h"
#include "platform/fs/file.h"
#include "platform/fs/profile.h"

namespace {

// The first read's size, and the probe's: a section cut there still counts as present.
constexpr DWORD kValueSize = 260;
// The largest size a read can ask for.
constexpr DWORD kLargestRead = 0xFFFFFFFFu;

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a leading decimal number as "%d" does (blanks, a sign, digits up to the first other
// character; 0 when there is none). A number beyond int saturates: sscanf's overflow is
// undefined, and the file is anyone's to edit.
int ReadLeadingInt(const char* text) {
    while (IsCSpace(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value <= INT_MAX)
            value = value * 10 + (*text - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// One value buffer shared by every read. Values are read whole: a signed download address
// runs to thousands of characters, and a cut one names another file.
class ConfigReader {
  public:
    explicit ConfigReader(const CString& path) : m_path(path), m_buffer(kValueSize, '\0') {}

    CString Value(LPCSTR section, LPCSTR key) {
        for (;;) {
            const auto size = static_cast<DWORD>(m_buffer.size());
            const DWORD copied =
                GetPrivateProfileStringA(section, key, "", m_buffer.data(), size, m_path);
            // A cut value fills the buffer to size - 1; one that fits leaves room.
            if (copied + 1 < size || size == kLargestRead)
                break;
            m_buffer.resize(size > kLargestRead / 2 ? kLargestRead : size * 2u);
        }
        return CString(m_buffer.data());
    }

    // Visits Base#1, Base#2, ... until the first section that is missing or empty; returns how
    // many were visited. Sections after a gap are never read.
    template <typename Visit>
    int ForEachNumbered(LPCSTR base, Visit visit) {
        int count = 0;
        for (int n = 1; n < INT_MAX; ++n) {
            CString section;
            section.Format("%s#%d", base, n);
            if (GetPrivateProfileSectionA(section, m_buffer.data(), kValueSize, m_path) == 0)
                break;
            visit(section);
            ++count;
        }
        return count;
    }

  private:
    CString m_path;
    std::vector<char> m_buffer;
};

void ReadLinks(ConfigReader& reader, LPCSTR base, CListBox& names, CStringArray& urls) {
    reader.ForEachNumbered(base, [&](LPCSTR section) {
        names.AddString(reader.Value(section, "Name"));
        urls.Add(reader.Value(section, "URL"));
    });
}

void DumpList(CLogFile& log, LPCSTR what, const CStringArray& entries) {
    for (INT_PTR i = 0; i < entries.GetSize(); ++i) {
        CString line;
        line.Format("Load %s %d URL: %s", what, static_cast<int>(i), entries[i].GetString());
        log.WriteLog(line, FALSE, LOG_INFO);
    }
}

}  // namespace

int CZELVDownloaderDlg::LoadConfigFileSettings() {
    m_logFile.WriteLog("+++++ LoadConfigFileSettings()", FALSE, LOG_INFO);
    int nRet = 0;
    const CString strCfgFile = m_strCurDir + "DownloadCfg.ini";

    // The file is only read, so it is opened for reading: an installed copy's file that the
    // user may not write is still read. One that is missing, a folder or no regular file, or
    // that another program holds open, counts as missing.
    CStdioFile file;
    if (!file.Open(strCfgFile, CFile::modeRead)) {
        m_logFile.WriteLog("Can't find config file!!", TRUE, LOG_FATAL);
    } else {
        file.Close();
        ConfigReader reader(strCfgFile);
        const int nProducts = reader.ForEachNumbered("Download", [&](LPCSTR section) {
            m_cbProduct.InsertString(-1, reader.Value(section, "ProductName"));
            m_arrProductMD5.Add(reader.Value(section, "MD5"));
            m_arrProductURL.Add(reader.Value(section, "URL"));
        });

        if (nProducts > 0) {
            const CString strSN = reader.Value("Config", "SN");
            if (!strSN.IsEmpty()) {
                const int nSN = ReadLeadingInt(strSN);
                if (nSN >= MIN_SPLIT_NUM && nSN <= MAX_SPLIT_NUM)
                    m_nSplitNum = nSN;
                CString line;
                line.Format("Load split num == %d, set split num == %d", nSN, m_nSplitNum.load());
                m_logFile.WriteLog(line, FALSE, LOG_INFO);
            }

            SetDlgItemText(IDC_STATIC_TIPS_TITLE, reader.Value("TipsInfo", "Title"));
            SetDlgItemText(IDC_STATIC_FAQ_TITLE, reader.Value("FAQInfo", "Title"));
            SetDlgItemText(IDC_STATIC_DESCRIPTION, reader.Value("Description", "Description"));

            ReadLinks(reader, "TipLink", m_lbGuide, m_arrGuideURL);
            ReadLinks(reader, "FAQLink", m_lbFAQ, m_arrFAQURL);

            m_cbProduct.SetCurSel(0);
            m_strURL = m_arrProductURL[0];
            nRet = 1;
        }
    }

    DumpList(m_logFile, "Product", m_arrProductURL);
    DumpList(m_logFile, "Guide", m_arrGuideURL);
    DumpList(m_logFile, "FAQ", m_arrFAQURL);

    CString line;
    line.Format("----- LoadConfigFileSettings() Ret = %d", nRet);
    m_logFile.WriteLog(line, FALSE, LOG_INFO);
    return nRet;
}
