// Catches a failure while drawing the window's views and shows a reload screen instead.
import { Component, type ComponentChildren, type ErrorInfo } from 'preact';
import { reportFrontendError } from '../errors/report';

const NO_MESSAGE = '界面渲染失败（视图树出错）';

interface State {
  hasError: boolean;
  error: unknown;
}

export class AppErrorBoundary extends Component<{ children?: ComponentChildren }, State> {
  state: State = { hasError: false, error: null };

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const componentStack = info?.componentStack ?? '';
    console.error('Application Error:', error);
    console.error('Component Stack:', componentStack);
    const err = error as { message?: unknown; stack?: unknown } | null;
    const message = typeof err?.message === 'string' && err.message ? err.message : NO_MESSAGE;
    const stack = typeof err?.stack === 'string' ? err.stack : '';
    void reportFrontendError('boundary', message, stack, { componentStack });
    this.setState({ hasError: true, error });
  }

  handleReload = () => {
    this.setState({ hasError: false, error: null });
    window.location.reload();
  };

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div class="error-fallback" data-error-fallback="true">
        <div class="error-fallback-sign">⚠️</div>
        <h2 class="error-fallback-title">应用遇到错误</h2>
        <p class="error-fallback-hint">点击下方按钮重新加载应用</p>
        <button type="button" class="error-fallback-button" onClick={this.handleReload}>
          重新加载
        </button>
      </div>
    );
  }
}
