import QtQuick
import QtTest
import "qrc:/Coffrel/Auth/AuthUrls.js" as AuthUrls

// The address functions of the sign-in view, as tables; no web view involved.
TestCase {
    name: "AuthUrls"

    readonly property string redirect: "https://account.example.test/callback/"

    function test_extractItems_data() {
        return [
            { tag: "query", url: "https://a.test/cb?code=c1&state=s1", code: "c1", state: "s1" },
            { tag: "first item", url: "https://a.test/cb?state=s1&code=c1", code: "c1", state: "s1" },
            { tag: "ends at #", url: "https://a.test/cb?code=c1#state=s2", code: "c1", state: "s2" },
            { tag: "fragment only", url: "https://a.test/cb#x=1&code=c3&state=s3", code: "c3", state: "s3" },
            { tag: "fragment starts with item", url: "https://a.test/cb#code=c4&state=s4", code: "c4", state: "s4" },
            { tag: "query wins over fragment", url: "https://a.test/cb?code=q#code=f", code: "q", state: "" },
            { tag: "percent-decoded", url: "https://a.test/cb?code=a%2Fb%3D&state=x%20y", code: "a/b=", state: "x y" },
            { tag: "blanks trimmed", url: "https://a.test/cb?code=%20c5%20&state=%09s5", code: "c5", state: "s5" },
            { tag: "no match in a longer name", url: "https://a.test/cb?authcode=x&mystate=y", code: "", state: "" },
            { tag: "path is no item", url: "https://a.test/code=x/state=y", code: "", state: "" },
            { tag: "none", url: "https://a.test/cb", code: "", state: "" },
            { tag: "empty", url: "", code: "", state: "" },
            { tag: "empty value", url: "https://a.test/cb?code=&state=s", code: "", state: "s" },
            { tag: "malformed escape kept", url: "https://a.test/cb?code=%E0%A4%A", code: "%E0%A4%A", state: "" }
        ];
    }
    function test_extractItems(row) {
        compare(AuthUrls.extractAuthCode(row.url), row.code);
        compare(AuthUrls.extractState(row.url), row.state);
    }

    function test_normalizeCallbackUrl_data() {
        return [
            { tag: "query", url: "https://a.test/cb/?code=1", result: "https://a.test/cb" },
            { tag: "fragment", url: "https://a.test/cb#x", result: "https://a.test/cb" },
            { tag: "query before fragment", url: "https://a.test/cb?a=#b?c", result: "https://a.test/cb" },
            { tag: "fragment before query", url: "https://a.test/cb/#x?y", result: "https://a.test/cb" },
            { tag: "every trailing slash", url: "https://a.test/cb///", result: "https://a.test/cb" },
            { tag: "nothing to cut", url: "https://a.test/cb", result: "https://a.test/cb" },
            { tag: "empty", url: "", result: "" }
        ];
    }
    function test_normalizeCallbackUrl(row) {
        compare(AuthUrls.normalizeCallbackUrl(row.url), row.result);
    }

    function test_isExpectedCallbackUrl_data() {
        return [
            { tag: "equal", url: "https://account.example.test/callback/?code=1", expected: redirect, result: true },
            { tag: "without slash", url: "https://account.example.test/callback", expected: redirect, result: true },
            { tag: "slash and more", url: "https://account.example.test/callback/s1/x?code=1", expected: redirect, result: true },
            { tag: "shared prefix", url: "https://account.example.test/callbacks?code=1", expected: redirect, result: false },
            { tag: "other host", url: "https://other.test/callback/?code=1", expected: redirect, result: false },
            { tag: "parent", url: "https://account.example.test/", expected: redirect, result: false },
            { tag: "empty expected", url: "https://account.example.test/callback/", expected: "", result: false },
            { tag: "expected only slashes", url: "/", expected: "/", result: false }
        ];
    }
    function test_isExpectedCallbackUrl(row) {
        compare(AuthUrls.isExpectedCallbackUrl(row.url, row.expected), row.result);
    }

    function test_extractStateFromCallbackPath_data() {
        return [
            { tag: "first segment", url: "https://account.example.test/callback/s1/?code=1&state=p", result: "s1" },
            { tag: "more segments", url: "https://account.example.test/callback/s1/more/x", result: "s1" },
            { tag: "decoded and trimmed", url: "https://account.example.test/callback/%20a%2Fb%20", result: "a/b" },
            { tag: "no segment", url: "https://account.example.test/callback/?state=p", result: "" },
            { tag: "shared prefix", url: "https://account.example.test/callbacks/s1", result: "" },
            { tag: "other address", url: "https://other.test/callback/s1", result: "" },
            { tag: "segment in fragment", url: "https://account.example.test/callback/#/s1", result: "" }
        ];
    }
    function test_extractStateFromCallbackPath(row) {
        compare(AuthUrls.extractStateFromCallbackPath(row.url, redirect), row.result);
        compare(AuthUrls.extractStateFromCallbackPath(row.url, ""), "");
    }

    function test_isSsoCallbackUrl_data() {
        return [
            { tag: "callback", url: "http://sso.test:8000/callback?code=1", result: true },
            { tag: "callback path", url: "http://sso.test:8000/callback/github", result: true },
            { tag: "other path", url: "http://sso.test:8000/login/oauth/authorize", result: false },
            { tag: "other server", url: "http://other.test/callback?code=1", result: false },
            { tag: "other port", url: "http://sso.test:8001/callback", result: false },
            { tag: "empty", url: "", result: false }
        ];
    }
    function test_isSsoCallbackUrl(row) {
        compare(AuthUrls.isSsoCallbackUrl(row.url, "http://sso.test:8000"), row.result);
    }
}
