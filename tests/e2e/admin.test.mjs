// The settings window and the administration console end to end against the stand-in web
// service: feedback, the console's users, notices and mail as an administrator, and a free
// user who sees no console and whose administration calls the service refuses.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startStandIn } from '../../tools/service/index.mjs';
import { pageOf, service, shotsDir, startMain } from './settings_helpers.mjs';
import { Harness, pointerClick, sleep } from './webdriver.mjs';

const binary = process.env.BC_PROGRAM;
if (!binary) throw new Error('BC_PROGRAM must name the Brindlecove binary');
const shots = shotsDir();

describe('settings window and administration console', () => {
  let svc;
  let h;
  let s;
  let p;
  const toast = (text) => p.waitText('.toast-column', text, 30000);
  const signOut = async () => {
    await p.click('.sidebar-logout');
    await s.waitFor(`return document.querySelector('[data-root="main"]')?.dataset.signedIn === 'false'`, 30000);
  };
  const restart = async () => {
    await s.close();
    s = await startMain(h);
    p = pageOf(s, shots);
  };
  const row = (name) => `[data-user-row="${name}"]`;

  before(async () => {
    svc = await startStandIn();
    h = new Harness(binary, { BRINDLECOVE_SERVICE_ORIGIN: svc.origin, BRINDLECOVE_SERVICE_TEST_CERT: svc.certPath });
    await h.setUp();
    s = await startMain(h);
    p = pageOf(s, shots);
    await p.signIn('demo', 'demo1234');
  });
  after(async () => {
    await h?.tearDown();
    await svc?.close();
  });

  it('shows the settings window and sends feedback with the diagnostics', async () => {
    await p.click('.sidebar-icon-btn[title="设置"]');
    await p.waitFor('[data-view="settings"]');
    await p.waitText('[data-app-version]', '版本 v1.1.80 (Build 2026.10)');
    assert.equal(await p.text('[data-account-name]'), 'demo');
    assert.equal(await p.text('[data-role-pill]'), '免费用户');
    await p.screenshot('settings_about.png');
    await p.click('[data-tab="contact"]');
    await p.click('[data-action="submit-feedback"]');
    await p.waitText('[data-feedback-error]', '请先描述遇到的问题');
    await p.type('textarea[name="feedback"]', '替换图标后没生效');
    await p.type('input[name="contact"]', 'qq 12345');
    await p.click('[data-action="submit-feedback"]');
    await p.waitText('[data-feedback-ok]', '已提交成功，反馈编号：FB');
    const fb = (await service(svc, 'GET', '/__control/state')).json.feedback.at(-1);
    assert.equal(fb.message, '替换图标后没生效');
    assert.equal(fb.contact, 'qq 12345');
    assert.equal(fb.appVersion, '1.1.80');
    assert.equal(fb.diagnostics.account, 'demo');
    assert.equal(fb.diagnostics.role, 'free');
    assert.ok(fb.userId, 'sent with the token');
    assert.equal(await p.text('textarea[name="feedback"]'), '');
    await p.screenshot('settings_contact.png');
    await pointerClick(s, '[data-tab="help"]');
    await p.waitText('[data-view="settings"]', '📖 快速入门');
    // The help names the menu entries Explorer shows: at the top level, under no program entry.
    const help = await p.text('[data-view="settings"]');
    for (const line of ['在文件夹上点右键 →「免费图标」', '选择「免费图标」，点其中任意图标', '右键 →「恢复默认图标」，可一键还原'])
      assert.ok(help.includes(line), line);
    assert.equal(help.includes('「Brindlecove」'), false);
    await p.screenshot('settings_help.png');
    await p.click('[data-action="close-settings"]');
    await p.waitGone('[data-view="settings"]');
  });

  it('gives a free user no console, and the service refuses the administration calls', async () => {
    assert.equal(await p.has('button[data-page="admin"]'), false);
    assert.equal(await p.has('[data-view="admin"]'), false);
    const login = await service(svc, 'POST', '/api/auth/login', { username: 'demo', password: 'demo1234' });
    const token = login.json.token;
    assert.ok(token);
    for (const [method, path, body] of [
      ['GET', '/api/admin/users?page=1&limit=20&search='],
      ['GET', '/api/admin/stats'],
      ['POST', '/api/admin/notices', { title: 't', content: 'c' }],
      ['POST', '/api/admin/mail/send', { subject: 's', body: 'b' }],
    ]) {
      const r = await service(svc, method, path, body, token);
      assert.equal(r.status, 403, `${method} ${path}: ${JSON.stringify(r.json)}`);
    }
  });

  it('lets an administrator search, ban and unban users, publish a notice and send mail', async () => {
    await signOut();
    await p.signIn('admin', 'admin123');
    await p.click('button[data-page="admin"]');
    await p.waitFor('[data-admin-overview]', 30000);
    await s.waitFor(`return document.querySelectorAll('[data-admin-chart] [data-day]').length === 7`, 30000);
    await p.screenshot('admin_overview.png');

    await p.click('[data-admin-tab="users"]');
    await p.waitFor(row('demo'));
    await p.type('input[name="admin-search"]', 'demo');
    await p.click('[data-action="search-users"]');
    await s.waitFor(`return document.querySelectorAll('[data-user-row]').length === 1`, 30000);
    assert.equal(await p.text('[data-users-total]'), '1');
    const asked = (await service(svc, 'GET', '/__control/requests')).json.requests.filter((r) => r.path === '/api/admin/users').at(-1);
    assert.equal(asked.search, '?page=1&limit=20&search=demo');
    await p.click(`${row('demo')} [data-action="ban"]`);
    await p.waitFor(`${row('demo')}[data-role="banned"] [data-action="unban"]`);
    assert.equal((await service(svc, 'POST', '/api/auth/login', { username: 'demo', password: 'demo1234' })).status, 403);
    await p.screenshot('admin_users.png');
    await p.click(`${row('demo')} [data-action="unban"]`);
    await p.waitFor(`${row('demo')}[data-role="free"] [data-action="ban"]`);
    assert.equal((await service(svc, 'POST', '/api/auth/login', { username: 'demo', password: 'demo1234' })).status, 200);
    // an administrator has no ban button
    await p.type('input[name="admin-search"]', '');
    await p.click('[data-action="search-users"]');
    await p.waitFor(row('admin'));
    assert.equal(await p.has(`${row('admin')} [data-action="ban"]`), false);

    await p.click('[data-admin-tab="notices"]');
    await p.waitText('[data-admin-notices]', '还没有公告');
    await p.click('[data-action="publish-notice"]');
    await toast('请填写公告标题');
    await p.type('input[name="notice-title"]', '冬季图标上新');
    await p.type('textarea[name="notice-content"]', '新增 120 款冬季主题图标\n快来看看');
    await p.click('[data-action="publish-notice"]');
    await toast('公告已发布，客户端下次启动可见');
    await p.waitFor('[data-notice-row="冬季图标上新"][data-state="on"]');
    await p.click('[data-notice-row="冬季图标上新"] [data-action="toggle-notice"]');
    await toast('公告已下线');
    await p.waitFor('[data-notice-row="冬季图标上新"][data-state="off"]');
    await p.click('[data-notice-row="冬季图标上新"] [data-action="toggle-notice"]');
    await toast('公告已上线');
    await p.waitFor('[data-notice-row="冬季图标上新"][data-state="on"]');
    // saved without going online, then deleted
    await p.type('input[name="notice-title"]', '内部草稿');
    await p.type('textarea[name="notice-content"]', '暂不发布');
    await s.execute(`document.querySelector('input[name="notice-enabled"]').click()`);
    // The end time's field reads as a Chinese Windows shows it (2026/12/18 12:30): the page's
    // controls take the machine's language.
    await s.execute(`const i = document.querySelector('input[name="notice-ends"]'); i.value = '2026-12-18T12:30'; i.dispatchEvent(new Event('input', { bubbles: true }));`);
    assert.deepEqual(await s.execute('return [navigator.language, new Intl.DateTimeFormat().resolvedOptions().locale]'), ['zh-CN', 'zh-CN']);
    await p.screenshot('admin_notice_end_time.png');
    await p.click('[data-action="publish-notice"]');
    await toast('公告已保存（未上线）');
    await p.waitFor('[data-notice-row="内部草稿"][data-state="off"]');
    await p.screenshot('admin_notices.png');
    await s.execute('window.confirm = () => true');
    await p.click('[data-notice-row="内部草稿"] [data-action="delete-notice"]');
    await toast('公告已删除');
    await p.waitGone('[data-notice-row="内部草稿"]');
    assert.deepEqual((await service(svc, 'GET', '/api/notice')).json.notices.map((n) => n.title), ['冬季图标上新']);

    await p.click('[data-admin-tab="mail"]');
    await s.waitFor(`return Number(document.querySelector('[data-mail-count]')?.textContent) > 0`, 30000);
    const count = Number(await p.text('[data-mail-count]'));
    await p.type('input[name="mail-subject"]', '冬季活动');
    await p.type('textarea[name="mail-body"]', '<b>新图标</b>已上线');
    // the web view's confirmation dialog, answered OK
    await s.execute('window.confirm = () => true');
    await p.click('[data-action="send-mail"]');
    await toast(`已发送给 ${count} 位用户`);
    await p.waitFor('[data-mail-row="冬季活动"]', 30000);
    const mails = (await service(svc, 'GET', '/__control/outbox')).json.mails.filter((m) => m.subject === '冬季活动');
    assert.equal(mails.length, count);
    assert.equal(mails[0].body, '<b>新图标</b>已上线');
    await p.screenshot('admin_mail.png');
  });

  it('shows the published notice to a free user at the next start', async () => {
    await signOut();
    await p.signIn('demo', 'demo1234');
    await restart();
    await p.waitText('.notice-card', '冬季图标上新', 60000);
    await p.waitText('.notice-card', '新增 120 款冬季主题图标');
    await p.screenshot('notice_for_free_user.png');
    await s.execute(`document.querySelector('.notice-btn-ok').click()`);
    await p.waitGone('.notice-card');
    await sleep(200);
  });
});
